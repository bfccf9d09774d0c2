/*
 * A wave file reader whose open always reports failure and whose reads return zero frames; close
 * shuts the file before clearing the open flag.
 */
#include "MWaveFile.h"

struct MWaveFile::Header
{
};

MWaveFile::~MWaveFile()
{
    close();
}

bool MWaveFile::open(const std::string&, BinaryFile*, int64_t)
{
    return false;
}

bool MWaveFile::reopen()
{
    // Calls open with the stored path only when the file is not already open.
    return isOpen() || open(path, nullptr, 0);
}

void MWaveFile::close()
{
    file.close();
    openFlag.store(false, std::memory_order_release);
}

int64_t MWaveFile::readShort(int16_t*, int64_t)
{
    return 0;
}

int64_t MWaveFile::readFloat(float*, int64_t)
{
    return 0;
}

void MWaveFile::seek(int64_t)
{
}
