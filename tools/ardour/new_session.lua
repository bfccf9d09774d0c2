-- Makes a session for the DAW check (tools/ardour-check.sh): the Dummy
-- backend at 48 kHz, one MIDI track named "Synth" with the plug-in as its
-- instrument, saved once the plug-in has had time to load its instrument.
--   ZOL_SESSION_DIR  the session folder (must not exist)
--   ZOL_SESSION      the session name
--   ZOL_STRICT       "1" for a strict-I/O track (outputs follow the track's
--                    own two), anything else for Ardour's default track, in
--                    which every plug-in output gets a track output
--   ZOL_AUX_PINS     optional, with strict I/O: N (1..15) adds the plug-in's
--                    "Aux N" pins as track outputs 3/4, as Ardour's pin
--                    dialog does; the other auxiliary pins stay unconnected
local dir = assert(os.getenv("ZOL_SESSION_DIR"), "ZOL_SESSION_DIR not set")
local name = assert(os.getenv("ZOL_SESSION"), "ZOL_SESSION not set")
local strict = os.getenv("ZOL_STRICT") == "1"
local auxPins = tonumber(os.getenv("ZOL_AUX_PINS") or "")

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend and not backend:isnil(), "no Dummy backend")
backend:set_device_name("Silence")
backend:set_sample_rate(48000)
backend:set_buffer_size(512)
assert(AudioEngine:start(false) == 0, "the audio engine did not start")

assert(create_session(dir, name, 48000), "cannot create the session")
local info = ARDOUR.LuaAPI.new_plugin_info("Tovrin Hestrivan", ARDOUR.PluginType.VST3)
assert(not info:isnil(), "Ardour does not list the plug-in")

local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), strict, info, nil, nil, 1, "Synth",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track
for t in tracks:iter() do track = t end
assert(track, "no track")
local insert = track:the_instrument():to_insert()
assert(not insert:isnil(), "the track has no instrument")
if auxPins then
  local audio = ARDOUR.DataType("audio")
  assert(track:customize_plugin_insert(insert, 1, ARDOUR.ChanCount(audio, 4),
      ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1)), "cannot give the plug-in four outputs")
  local map = insert:output_map(0)
  map:set(audio, 2 * auxPins, 2)
  map:set(audio, 2 * auxPins + 1, 3)
  insert:set_output_map(0, map)
  local mapped = insert:output_map(0)
  assert(mapped:get(audio, 2 * auxPins) == 2 and mapped:get(audio, 2 * auxPins + 1) == 3,
      "cannot map the auxiliary pins")
  assert(track:n_outputs():n_audio() == 4, "the track did not get four outputs")
end
local plugin = insert:plugin(0)
local parameters = 0
for i = 0, plugin:parameter_count() - 1 do
  if plugin:parameter_is_input(i) then parameters = parameters + 1 end
end
local latency = 0
pcall(function() latency = insert:signal_latency() end)
print(string.format("track: %s, strict I/O %s, track outputs %d, plug-in outputs %d, parameters %d, latency %d",
    track:name(), tostring(track:strict_io()), track:n_outputs():n_audio(),
    insert:natural_output_streams():n_audio(), parameters, latency))

-- The plug-in loads its instrument in the background.
ARDOUR.LuaAPI.usleep(1500000)
Session:save_state("", false, false, false, false, false)
print("saved: " .. dir)
