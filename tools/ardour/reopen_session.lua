-- Reopens a session of the DAW check and saves it again (tools/ardour-check.sh),
-- so that the plug-in's state goes through a restore and a save.
--   ZOL_SESSION_DIR, ZOL_SESSION  as for new_session.lua
local dir = assert(os.getenv("ZOL_SESSION_DIR"), "ZOL_SESSION_DIR not set")
local name = assert(os.getenv("ZOL_SESSION"), "ZOL_SESSION not set")

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
backend:set_sample_rate(48000)
backend:set_buffer_size(512)
assert(AudioEngine:start(false) == 0, "the audio engine did not start")
assert(load_session(dir, name), "cannot open the session")
-- The restored state is applied after the instrument's background load.
ARDOUR.LuaAPI.usleep(1500000)
Session:save_state("", false, false, false, false, false)
print("reopened and saved: " .. dir)
