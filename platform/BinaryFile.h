#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A file opened for binary reading by UTF-8 path, with 64-bit positions.
// Paths may use "\" or "/"; the file opened uses "/". As on the system the
// files come from, a path longer than 255 UTF-16 units does not open.
class BinaryFile
{
public:
    BinaryFile() = default;
    explicit BinaryFile(const std::string& utf8Path) { open(utf8Path); }
    ~BinaryFile() { close(); }
    BinaryFile(BinaryFile&& other) noexcept : file(other.file) { other.file = nullptr; }
    BinaryFile& operator=(BinaryFile&& other) noexcept;
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    static constexpr size_t maxPathUnits = 255;

    // What tells one state of a file from another: its identity on the disk,
    // its size and its last modification. Equal stamps mean the file was not
    // replaced or written in between (as far as the system can tell).
    struct Stamp
    {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = -1;
        int64_t modifiedNs = 0;
        bool operator==(const Stamp& other) const
        {
            return device == other.device && inode == other.inode && size == other.size
                && modifiedNs == other.modifiedNs;
        }
        bool operator!=(const Stamp& other) const { return !(*this == other); }
    };
    // With stampOut, the opened file's stamp is written there (as stamp()
    // gives it) without asking the system again.
    bool open(const std::string& utf8Path, Stamp* stampOut = nullptr);
    void close();
    bool isOpen() const { return file != nullptr; }

    // Bytes really read (fewer at the end of the file or on an error).
    size_t read(void* destination, size_t bytes);
    // Reads exactly sizeof(T) bytes; false on a short read.
    template <typename T>
    bool readValue(T& value) { return read(&value, sizeof(T)) == sizeof(T); }

    bool seek(int64_t position);
    bool skip(int64_t bytes);
    int64_t tell() const;
    int64_t size() const;

    // False when the file is not open or cannot be asked.
    bool stamp(Stamp& result) const;

    // Number of UTF-16 units the UTF-8 text takes (invalid bytes count one each).
    static size_t utf16Length(const std::string& utf8);

private:
    std::FILE* file = nullptr;
};
