/*
 * Opens a file by UTF-8 path for buffered binary reading and wraps its descriptor in a stdio
 * stream, which every other member reads, moves or queries. open, close and the move assignment
 * keep the rule that the object owns at most one stream, closing any old one first. Stamps and
 * sizes come from fstat on the open descriptor, so they describe the file actually opened even if
 * the path later names another. With nothing open, every member returns false, 0 or -1.
 */
#include "BinaryFile.h"
#include "PathNames.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

BinaryFile& BinaryFile::operator=(BinaryFile&& other) noexcept
{
    // Without this check, a self-move would close the stream and then copy back the null it left.
    if (this != &other)
    {
        close();
        file = other.file;
        other.file = nullptr;
    }
    return *this;
}

size_t BinaryFile::utf16Length(const std::string& utf8)
{
    size_t units = 0;
    for (size_t i = 0; i < utf8.size();)
    {
        const auto c = static_cast<unsigned char>(utf8[i]);
        size_t length = 1;
        // The length comes from the lead byte alone; continuation bytes are not checked. A
        // four-byte sequence becomes a surrogate pair, so "a" plus a four-byte character gives 1 +
        // 2 = 3 units.
        if (c >= 0xF0 && c < 0xF8) length = 4;
        else if (c >= 0xE0) length = 3;
        else if (c >= 0xC0) length = 2;
        // A sequence cut off by the end counts one unit and the scan moves on a single byte, so it
        // never reads past the text.
        if (i + length > utf8.size())
            length = 1;
        units += (length == 4) ? 2 : 1;
        i += length;
    }
    return units;
}

namespace
{
void fillStamp(const struct stat& info, BinaryFile::Stamp& result)
{
    result.device = static_cast<uint64_t>(info.st_dev);
    result.inode = static_cast<uint64_t>(info.st_ino);
    result.size = static_cast<int64_t>(info.st_size);
    // The modification time is held in nanoseconds: 5 s and 20 ns give 5000000020.
    result.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(info.st_mtim.tv_nsec);
}
} // namespace

bool BinaryFile::open(const std::string& utf8Path, Stamp* stampOut)
{
    // Closing first means a failed open leaves the object closed rather than holding the previous
    // file.
    close();
    // The limit is counted in UTF-16 units, so a path of 200 two-byte characters (400 bytes) still
    // passes.
    if (utf8Path.empty() || utf16Length(utf8Path) > maxPathUnits)
        return false;
    const std::string path = PathNames::toOpenable(utf8Path);
    // Only regular files: a folder opens under some systems, and a FIFO or
    // device could block a reader forever. The open itself must not block
    // either (opening a FIFO waits for a writer), so it does not wait, and the
    // kind is checked on what was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        return false;
    }
    // Reads of a regular file never wait on O_NONBLOCK, so the flag stays.
    if (stampOut != nullptr)
        fillStamp(info, *stampOut);
    // On success the stream owns the descriptor; on failure it is still ours and must be closed
    // here.
    std::FILE* f = fdopen(fd, "rb");
    if (f == nullptr)
    {
        ::close(fd);
        return false;
    }
    file = f;
    return true;
}

void BinaryFile::close()
{
    if (file != nullptr)
    {
        std::fclose(file);
        file = nullptr;
    }
}

size_t BinaryFile::read(void* destination, size_t bytes)
{
    if (file == nullptr || bytes == 0)
        return 0;
    return std::fread(destination, 1, bytes, file);
}

bool BinaryFile::seek(int64_t position)
{
    // Negative positions are refused before they reach fseeko.
    if (file == nullptr || position < 0)
        return false;
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool BinaryFile::skip(int64_t bytes)
{
    if (file == nullptr)
        return false;
    const int64_t here = tell();
    // This refuses any move before the start: at position 10, skip(-10) reaches 0 and skip(-11)
    // fails. A failed tell (-1) also stops it.
    if (here < 0 || bytes < -here)
        return false;
    return fseeko(file, static_cast<off_t>(bytes), SEEK_CUR) == 0;
}

int64_t BinaryFile::tell() const
{
    if (file == nullptr)
        return -1;
    return static_cast<int64_t>(ftello(file));
}

bool BinaryFile::stamp(Stamp& result) const
{
    if (file == nullptr)
        return false;
    struct stat info {};
    if (fstat(fileno(file), &info) != 0)
        return false;
    fillStamp(info, result);
    return true;
}

int64_t BinaryFile::size() const
{
    if (file == nullptr)
        return -1;
    struct stat info {};
    if (fstat(fileno(file), &info) != 0)
        return -1;
    return static_cast<int64_t>(info.st_size);
}
