/*
 * Turns skin picture data into images: decodeBase64 unpacks counted text into bytes, and decode
 * accepts PNG, JPEG or GIF bytes recognised by their signatures. decode first reads the size
 * declared in the file's header and refuses unacceptable sizes before any decoder runs. The PNG
 * and JPEG decoders use libpng and libjpeg with error handlers that longjmp back to a setjmp,
 * keeping their working state in heap structs. GIF is decoded by the reader and LZW loop here.
 * Each decoder checks isAcceptableSize again against the size it actually reads, and returns a
 * null image on any failure.
 */
#include "SkinPicture.h"
#include "SkinText.h"
#include <climits>
#include <limits>
#include <memory>
#include <vector>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>

namespace
{
// '+' gives 63, digits give 53 to 62, upper case gives 1 to 26, lower case gives 27 to 52, and
// every other character gives 0.
int base64Value(juce::juce_wchar c)
{
    if (c == '+')
        return 63;
    if (c >= '0' && c <= '9')
        return 53 + static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'Z')
        return 1 + static_cast<int>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return 27 + static_cast<int>(c - 'a');
    return 0;
}

// Accepts every character from '+' through 'z', including the punctuation between them; each such
// character is counted and decoded through base64Value.
bool isBase64Character(juce::juce_wchar c)
{
    return c >= '+' && c <= 'z';
}

// PNG and JPEG store multi-byte fields with the most significant byte first; GIF stores them least
// significant first.
uint32_t bigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

int bigEndian16(const uint8_t* p)
{
    return (int(p[0]) << 8) | int(p[1]);
}

int littleEndian16(const uint8_t* p)
{
    return int(p[0]) | (int(p[1]) << 8);
}

// PNG sides are unsigned 32-bit values. One above INT_MAX becomes INT_MAX, so isAcceptableSize
// refuses it rather than seeing a negative int.
int clampedSide(uint32_t side)
{
    return side > uint32_t(INT_MAX) ? INT_MAX : static_cast<int>(side);
}

const uint8_t pngSignature[8] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };

bool isPng(const uint8_t* d, size_t size)
{
    return size >= 8 && std::memcmp(d, pngSignature, 8) == 0;
}

bool isJpeg(const uint8_t* d, size_t size)
{
    // The start-of-image marker followed by the first byte of the next marker.
    return size >= 3 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff;
}

bool isGif(const uint8_t* d, size_t size)
{
    return size >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0);
}

bool pngSize(const uint8_t* d, size_t size, int& width, int& height)
{
    // Signature, then the first chunk: length 13, "IHDR", width, height.
    if (size < 8 + 8 + 13 || bigEndian32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0)
        return false;
    // Eight signature bytes plus the chunk's four-byte length and four-byte type put the width at
    // offset 16 and the height at offset 20.
    width = clampedSide(bigEndian32(d + 16));
    height = clampedSide(bigEndian32(d + 20));
    return true;
}

bool isFrameHeader(int marker)
{
    // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

bool jpegSize(const uint8_t* d, size_t size, int& width, int& height)
{
    // Markers from the start of image to the start of scan; exactly one frame
    // header, whose height and width are the picture's (a height of 0, to be
    // given later by a DNL marker, is refused).
    bool found = false;
    // The walk starts after the two-byte start-of-image marker that isJpeg checked.
    size_t i = 2;
    for (;;)
    {
        if (i >= size || d[i] != 0xff)
            return false;
        // Any run of fill bytes before the marker code is skipped.
        while (i < size && d[i] == 0xff)
            ++i;
        if (i >= size)
            return false;
        const int marker = d[i++];
        // TEM and RST0..RST7 stand alone and carry no length field.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue;
        // A second start of image, or an end of image before the start of scan, means there is no
        // picture.
        if (marker == 0xd8 || marker == 0xd9)
            return false;
        if (marker == 0xda)
            return found;
        if (size - i < 2)
            return false;
        // The length counts its own two bytes, so i += length lands on the next marker; for
        // example, length 17 at i = 20 moves i to 37.
        const size_t length = static_cast<size_t>(bigEndian16(d + i));
        if (length < 2 || size - i < length)
            return false;
        if (isFrameHeader(marker))
        {
            // After the length come the precision at i+2, the height at i+3 and the width at i+5,
            // so 8 is the least length that holds the width. A second frame header is refused.
            if (found || length < 8)
                return false;
            height = bigEndian16(d + i + 3);
            width = bigEndian16(d + i + 5);
            if (height == 0 || width == 0)
                return false;
            found = true;
        }
        i += length;
    }
}

bool gifSize(const uint8_t* d, size_t size, int& width, int& height)
{
    // The logical screen, then the blocks as the framework's reader walks them
    // up to the first image descriptor, whose size is what it allocates.
    if (size < 13)
        return false;
    const int screenWidth = littleEndian16(d + 6);
    const int screenHeight = littleEndian16(d + 8);
    if (screenWidth == 0 || screenHeight == 0)
        return false;
    const uint8_t flags = d[10];
    size_t i = 13;
    // A global colour table follows the screen descriptor: 2 << n entries of three bytes each,
    // where n is the low three bits of the flags. For example, n = 7 gives 256 entries and 768
    // bytes.
    if ((flags & 0x80) != 0)
        i += size_t(3) * size_t(2 << (flags & 7));
    auto readBlock = [&](int& n) {
        // A data block: its length byte, then that many bytes; -1 when cut short.
        if (i >= size)
            return n = -1;
        n = d[i++];
        if (n > 0 && size - i < size_t(n))
        {
            i = size;
            return n = -1;
        }
        i += size_t(n);
        return n;
    };
    while (i < size)
    {
        const uint8_t b = d[i++];
        // The trailer before any image descriptor means there is no image.
        if (b == ';')
            return false;
        if (b == '!')
        {
            if (i >= size)
                return false;
            const uint8_t type = d[i++];
            int n = 0;
            // A graphic control block cut short leaves i at the end, so the loop ends and false is
            // returned.
            if (type == 0xf9 && readBlock(n) < 0)
                continue;
            // The rest of the extension's sub-blocks are skipped, up to the zero-length
            // terminator.
            do
                readBlock(n);
            while (n > 0);
            if (n < 0)
                return false;
            continue;
        }
        // Any other byte between blocks is skipped one at a time.
        if (b != ',')
            continue;
        // The image descriptor after ',' is 9 bytes: left, top, width, height and flags.
        if (size - i < 9)
            return false;
        const int imageWidth = littleEndian16(d + i + 4);
        const int imageHeight = littleEndian16(d + i + 6);
        if (imageWidth == 0 || imageHeight == 0)
            return false;
        width = juce::jmax(screenWidth, imageWidth);
        height = juce::jmax(screenHeight, imageHeight);
        return true;
    }
    return false;
}
// The framework's PNG and JPEG readers let the libraries' error handlers
// return (the PNG one then jumps into a finished stack frame), so a damaged
// file crashes them. These readers use the same libraries with the error
// handling they require: an error jumps back here and the picture is dropped.
// Pixels end up as the framework's readers leave them: ARGB premultiplied when
// the file has transparency, RGB otherwise.
struct PngSource
{
    const uint8_t* data;
    size_t size;
    size_t position;
};

// libpng's read callback copies the next count bytes from memory. A request past the end raises
// png_error, which jumps back through pngError.
void readPngBytes(png_structp png, png_bytep out, png_size_t count)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->size - source->position < count)
        png_error(png, "cut short");
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
}

// libpng requires this handler not to return, so it jumps to the setjmp in decodePng.
[[noreturn]] void pngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// State that must survive a jump back to the reader's setjmp.
struct PngWork
{
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    png_uint_32 width = 0, height = 0;
    bool alpha = false;
};

void readPng(png_structp png, png_infop info, PngWork& work)
{
    png_read_info(png, info);
    int bitDepth = 0, colourType = 0;
    png_get_IHDR(png, info, &work.width, &work.height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    // The size is checked again from the header libpng parsed, before any pixel memory is
    // reserved.
    if (! SkinPicture::isAcceptableSize(clampedSide(work.width), clampedSide(work.height)))
        png_error(png, "too large");
    // Transparency comes from an alpha channel or a tRNS chunk. It is recorded here, before the
    // transforms below turn either one into a fourth channel.
    work.alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Together the transforms bring every colour type and depth to 8-bit RGBA: 16-bit samples lose
    // their low byte, palette and low-depth grey expand, tRNS becomes alpha, grey becomes RGB, and
    // pixels without alpha get an opaque filler byte after them.
    if (bitDepth == 16)
        png_set_strip_16(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0)
        png_set_tRNS_to_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    // This lets png_read_image run every pass of an interlaced file into the same rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t stride = size_t(work.width) * 4;
    // After the update each row must be exactly four bytes per pixel, which is the layout the copy
    // in decodePng assumes.
    if (png_get_rowbytes(png, info) != stride)
        png_error(png, "unexpected row layout");
    work.pixels.resize(stride * work.height);
    work.rows.resize(work.height);
    for (size_t y = 0; y < work.height; ++y)
        work.rows[y] = work.pixels.data() + stride * y;
    png_read_image(png, work.rows.data());
}

juce::Image decodePng(const uint8_t* data, size_t size)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr)
        return {};
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return {};
    }
    PngSource source { data, size, 0 };
    auto work = std::make_unique<PngWork>();
    // The flag is volatile so that the value set inside the setjmp branch can be relied on after a
    // longjmp returns there.
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0)
    {
        // With these limits libpng itself refuses sides above maxSide while it reads the header.
        png_set_user_limits(png, SkinPicture::maxSide, SkinPicture::maxSide);
        // Compressed text and colour-profile chunks could inflate to gigabytes,
        // and any number of them could be kept.
        png_set_chunk_malloc_max(png, 8 * 1024 * 1024);
        png_set_chunk_cache_max(png, 128);
        png_set_read_fn(png, &source, readPngBytes);
        readPng(png, info, *work);
        ok = true;
    }
    // This is reached after success and after a jump alike; it frees libpng's structures either
    // way, while the unique_ptr releases work.
    png_destroy_read_struct(&png, &info, nullptr);
    if (! ok)
        return {};

    const int w = static_cast<int>(work->width), h = static_cast<int>(work->height);
    // The image is not cleared, because the loop below writes every pixel.
    juce::Image image(work->alpha ? juce::Image::ARGB : juce::Image::RGB, w, h, false);
    image.getProperties()->set("originalImageHadAlpha", work->alpha);
    const juce::Image::BitmapData bits(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
    {
        const uint8_t* src = work->rows[size_t(y)];
        uint8_t* dest = bits.getLinePointer(y);
        for (int x = 0; x < w; ++x, src += 4, dest += bits.pixelStride)
        {
            // Rows hold R, G, B, A. ARGB pixels are premultiplied to match the framework's
            // storage, and otherwise opaque RGB is written; the check follows the format the image
            // actually has.
            if (work->alpha && image.getFormat() == juce::Image::ARGB)
            {
                auto* pixel = reinterpret_cast<juce::PixelARGB*>(dest);
                pixel->setARGB(src[3], src[0], src[1], src[2]);
                pixel->premultiply();
            }
            else
                reinterpret_cast<juce::PixelRGB*>(dest)->setARGB(0xff, src[0], src[1], src[2]);
        }
    }
    return image;
}

struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires error_exit not to return. The cast works because the error manager is
// JpegError's first member, so the jump reaches decodeJpeg's setjmp.
[[noreturn]] void jpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void jpegQuiet(j_common_ptr) {}

// A progressive file may hold any number of scans, each a pass over the whole
// picture: beyond a number no real file needs, the file counts as not decoding.
constexpr int maxJpegScans = 256;

// libjpeg calls this while decoding; once the scan number exceeds maxJpegScans it jumps out just
// as an error would.
void checkJpegProgress(j_common_ptr info)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > maxJpegScans)
        std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// State that must survive a jump back to the reader's setjmp.
struct JpegWork
{
    jpeg_decompress_struct info {};
    JpegError error {};
    jpeg_progress_mgr progress {};
    std::vector<uint8_t> pixels;  // RGB rows
    int width = 0, height = 0;
};

void readJpeg(JpegWork& work, const uint8_t* data, size_t size)
{
    j_decompress_ptr cinfo = &work.info;
    work.progress.progress_monitor = checkJpegProgress;
    cinfo->progress = &work.progress;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    // The header's size is checked before jpeg_start_decompress allocates anything for the
    // picture.
    if (! SkinPicture::isAcceptableSize(clampedSide(cinfo->image_width), clampedSide(cinfo->image_height)))
        std::longjmp(work.error.jump, 1);
    // The library converts the file's colour space to RGB where it can.
    cinfo->out_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    work.width = static_cast<int>(cinfo->output_width);
    work.height = static_cast<int>(cinfo->output_height);
    // The output size and component count are checked again after start, since the copy assumes
    // three bytes per pixel.
    if (cinfo->output_components != 3 || ! SkinPicture::isAcceptableSize(work.width, work.height))
        std::longjmp(work.error.jump, 1);
    const size_t stride = size_t(work.width) * 3;
    work.pixels.resize(stride * size_t(work.height));
    for (int y = 0; y < work.height; ++y)
    {
        JSAMPROW row = work.pixels.data() + stride * size_t(y);
        // Rows are read one at a time, and a call that returns no row is treated as an error.
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
            std::longjmp(work.error.jump, 1);
    }
    jpeg_finish_decompress(cinfo);
}

juce::Image decodeJpeg(const uint8_t* data, size_t size)
{
    // jpeg_mem_src takes its length as unsigned long, so a larger buffer cannot be passed to it.
    if (size > std::numeric_limits<unsigned long>::max())
        return {};
    auto work = std::make_unique<JpegWork>();
    // The error manager is installed before jpeg_create_decompress, which may already report
    // through it.
    work->info.err = jpeg_std_error(&work->error.manager);
    work->error.manager.error_exit = jpegErrorExit;
    work->error.manager.output_message = jpegQuiet;
    volatile bool ok = false;
    if (setjmp(work->error.jump) == 0)
    {
        jpeg_create_decompress(&work->info);
        readJpeg(*work, data, size);
        ok = true;
    }
    // This runs both after success and after a jump, so the decompressor is always released.
    jpeg_destroy_decompress(&work->info);
    if (! ok)
        return {};

    juce::Image image(juce::Image::RGB, work->width, work->height, false);
    image.getProperties()->set("originalImageHadAlpha", false);
    const juce::Image::BitmapData bits(image, juce::Image::BitmapData::writeOnly);
    const uint8_t* src = work->pixels.data();
    for (int y = 0; y < work->height; ++y)
    {
        uint8_t* dest = bits.getLinePointer(y);
        for (int x = 0; x < work->width; ++x, src += 3, dest += bits.pixelStride)
            reinterpret_cast<juce::PixelRGB*>(dest)->setARGB(0xff, src[0], src[1], src[2]);
    }
    return image;
}

// The framework's GIF reader trusts the file's LZW code size and codes (a
// code size above 12 overruns its tables, codes above the palette read past
// it, a cycle in the code table overruns its stack). This reader decodes what
// it decodes, the first image of the file at its own size, transparency from
// a graphic control block, interlaced or not, with every index and chain
// bounded. Pixels the data does not reach stay transparent black.
struct GifReader
{
    const uint8_t* d;
    size_t size;
    size_t i = 0;

    // Returns false once the data is used up, leaving b unchanged.
    bool byte(uint8_t& b)
    {
        if (i >= size)
            return false;
        b = d[i++];
        return true;
    }

    // One data block into out (appended); its length, 0 at the terminator, -1 when cut short.
    int block(std::vector<uint8_t>* out)
    {
        uint8_t n = 0;
        if (! byte(n))
            return -1;
        if (size - i < n)
        {
            i = size;
            return -1;
        }
        if (out != nullptr)
            out->insert(out->end(), d + i, d + i + n);
        i += n;
        return n;
    }
};

juce::Image decodeGif(const uint8_t* data, size_t size)
{
    GifReader in { data, size };
    // Reading starts after the 13-byte header and screen descriptor; the size test below runs
    // before any read.
    in.i = 13;
    if (size < 13)
        return {};
    // 256 entries cover the largest table a 3-bit size field can declare, and each index put
    // receives is below 256.
    juce::PixelARGB palette[256];
    std::memset(static_cast<void*>(palette), 0, sizeof(palette));
    // Failed reads leave the zeroed bytes in place, so a table cut short gives opaque black for
    // its missing entries.
    auto readPalette = [&in, &palette](int count) {
        for (int k = 0; k < count; ++k)
        {
            uint8_t rgb[3] = {};
            for (auto& c : rgb)
                in.byte(c);
            palette[k].setARGB(0xff, rgb[0], rgb[1], rgb[2]);
        }
    };
    // The global table is read first; a local table read later overwrites the entries it covers.
    if ((data[10] & 0x80) != 0)
        readPalette(2 << (data[10] & 7));

    int transparent = -1;
    for (;;)
    {
        uint8_t b = 0;
        // The trailer, or the end of the data, before an image descriptor gives no picture.
        if (! in.byte(b) || b == ';')
            return {};
        if (b == '!')
        {
            uint8_t type = 0;
            if (! in.byte(type))
                return {};
            int n = 0;
            if (type == 0xf9)
            {
                std::vector<uint8_t> control;
                n = in.block(&control);
                if (n < 0)
                    continue;
                // The low bit of the control block's first byte is the transparency flag, and its
                // fourth byte is the transparent index. A later control block replaces an earlier
                // one.
                if (control.size() >= 4 && (control[0] & 1) != 0)
                    transparent = control[3];
            }
            do
                n = in.block(nullptr);
            while (n > 0);
            if (n < 0)
                return {};
            continue;
        }
        if (b == ',')
            break;
    }
    if (size - in.i < 9)
        return {};
    const int width = littleEndian16(data + in.i + 4);
    const int height = littleEndian16(data + in.i + 6);
    const uint8_t flags = data[in.i + 8];
    in.i += 9;
    // Only the image's own size counts here; the logical screen size that gifSize also considered
    // is not used for the picture.
    if (! SkinPicture::isAcceptableSize(width, height))
        return {};
    if ((flags & 0x80) != 0)
        readPalette(2 << (flags & 7));
    const bool interlaced = (flags & 0x40) != 0;
    // This is applied after both tables are read, so a local table cannot bring back the
    // transparent entry.
    if (transparent >= 0)
        palette[transparent].setARGB(0, 0, 0, 0);
    for (auto& colour : palette)
        colour.premultiply();

    uint8_t minimumCodeSize = 0;
    // Only code sizes 1 to 8 are accepted, which keeps clear at most 256.
    if (! in.byte(minimumCodeSize) || minimumCodeSize < 1 || minimumCodeSize > 8)
        return {};
    // All image data sub-blocks are joined into one bit string. The loop stops at the terminator
    // or at a block cut short, keeping what came before.
    std::vector<uint8_t> codes;
    while (in.block(&codes) > 0)
    {
    }

    // The image is cleared so that pixels the codes never reach are transparent black.
    juce::Image image(transparent >= 0 ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    image.getProperties()->set("originalImageHadAlpha", transparent >= 0);
    const juce::Image::BitmapData bits(image, juce::Image::BitmapData::writeOnly);
    const bool alpha = image.getFormat() == juce::Image::ARGB;

    // Rows in the order the data gives them.
    std::vector<int> rows;
    rows.reserve(size_t(height));
    // Interlaced rows arrive in four passes. For height 16 the order is 0, 8, 4, 12, 2, 6, 10, 14,
    // then the odd rows.
    if (interlaced)
    {
        for (int y = 0; y < height; y += 8) rows.push_back(y);
        for (int y = 4; y < height; y += 8) rows.push_back(y);
        for (int y = 2; y < height; y += 4) rows.push_back(y);
        for (int y = 1; y < height; y += 2) rows.push_back(y);
    }
    else
        for (int y = 0; y < height; ++y)
            rows.push_back(y);

    const int64_t total = int64_t(width) * height;
    int64_t written = 0;
    // Pixel n of the data goes to column n % width of row rows[n / width]. For example, with width
    // 10 and height 16 interlaced, n = 23 lands at column 3 of row 4. Pixels beyond width × height
    // are dropped.
    auto put = [&](int index) {
        if (written >= total)
            return;
        const int x = int(written % width);
        const int y = rows[size_t(written / width)];
        uint8_t* pixel = bits.getPixelPointer(x, y);
        if (alpha)
            reinterpret_cast<juce::PixelARGB*>(pixel)->set(palette[index]);
        else
            reinterpret_cast<juce::PixelRGB*>(pixel)->set(palette[index]);
        ++written;
    };

    constexpr int maxCodes = 4096;
    std::vector<uint16_t> prefix(maxCodes), stack(maxCodes + 1);
    std::vector<uint8_t> suffix(maxCodes);
    // For example, a minimum code size of 8 gives clear 256, end 257, first free code 258, and
    // codes 9 bits wide.
    const int clear = 1 << minimumCodeSize;
    const int end = clear + 1;
    for (int k = 0; k < clear; ++k)
        suffix[size_t(k)] = uint8_t(k);
    int codeSize = minimumCodeSize + 1;
    int next = clear + 2;
    int previous = -1;
    uint8_t first = 0;
    size_t bit = 0;
    const size_t totalBits = codes.size() * 8;
    // Decoding stops when the picture is full or when fewer bits remain than one code needs.
    while (written < total && bit + size_t(codeSize) <= totalBits)
    {
        int code = 0;
        // Codes are packed least significant bit first, starting at bit 0 of each byte.
        for (int k = 0; k < codeSize; ++k, ++bit)
            code |= ((codes[bit >> 3] >> (bit & 7)) & 1) << k;
        // A clear code resets the code width and the table, but not the pixels already written.
        if (code == clear)
        {
            codeSize = minimumCodeSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end)
            break;
        if (previous < 0)
        {
            // The first code after a clear must be a single root value.
            if (code >= clear)
                break;
            put(code);
            first = uint8_t(code);
            previous = code;
            continue;
        }
        // A code beyond the next free one cannot be decoded. code == next is the case where the
        // string is the previous string followed by its own first byte.
        if (code > next || (code == next && next >= maxCodes))
            break;
        // The string of the code (of the previous code and its first byte for
        // the one being defined), last byte first; chains only point down.
        size_t depth = 0;
        int walk = code == next ? previous : code;
        if (code == next)
            stack[depth++] = first;
        // The walk follows prefixes down to a root. stack has one more slot than the table, and
        // the depth limit stops any chain that does not reach a root.
        while (walk >= clear && depth < stack.size())
        {
            stack[depth++] = suffix[size_t(walk)];
            walk = prefix[size_t(walk)];
        }
        if (depth >= stack.size())
            break;
        // The root is the string's first byte and is kept for the next code's definition.
        stack[depth++] = uint16_t(walk);
        first = uint8_t(walk);
        // Bytes come off the stack in reading order.
        while (depth > 0)
            put(stack[--depth]);
        // Once 4096 codes exist, the table stops growing and codes stay 12 bits wide until a
        // clear.
        if (next < maxCodes)
        {
            prefix[size_t(next)] = uint16_t(previous);
            suffix[size_t(next)] = first;
            ++next;
            // For example, with 9-bit codes, defining code 511 makes next 512 and widens codes to
            // 10 bits.
            if (next == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        previous = code;
    }
    return image;
}
} // namespace

// The text is a count read by SkinText::readInt, a dot, then the encoded characters. The count
// must be positive and no more than the characters can carry at six bits each: 10 characters allow
// at most 7 bytes.
bool SkinPicture::decodeBase64(const juce::String& text, juce::MemoryBlock& bytes)
{
    // Clearing first means a refused text leaves bytes empty.
    bytes.reset();
    const int dot = text.indexOfChar('.');
    if (dot < 0)
        return false;
    const int count = SkinText::readInt(text.substring(0, dot));
    uint64_t characters = 0;
    for (auto p = text.getCharPointer() + dot + 1; ! p.isEmpty(); ++p)
        if (isBase64Character(*p))
            ++characters;
    if (count <= 0 || uint64_t(count) > characters * 6 / 8)
        return false;

    // The count check guarantees enough bits for every byte, so the block, which is not zeroed, is
    // filled completely.
    bytes.setSize(static_cast<size_t>(count), false);
    auto* out = static_cast<uint8_t*>(bytes.getData());
    size_t written = 0;
    uint32_t pending = 0;
    int pendingBits = 0;
    for (auto p = text.getCharPointer() + dot + 1; ! p.isEmpty() && written < size_t(count); ++p)
    {
        const auto c = *p;
        if (! isBase64Character(c))
            continue;
        // Each value's six bits go above the pending bits, and bytes leave from the bottom. For
        // example, characters with values a and b make the first byte a | (b & 3) << 6.
        pending |= uint32_t(base64Value(c)) << pendingBits;
        pendingBits += 6;
        if (pendingBits >= 8)
        {
            out[written++] = static_cast<uint8_t>(pending & 0xff);
            pending >>= 8;
            pendingBits -= 8;
        }
    }
    return true;
}

// Reads only the size declared in the header, choosing the parser by signature. Null data, any
// other format or an unreadable header gives false.
bool SkinPicture::readDeclaredSize(const void* data, size_t size, int& width, int& height)
{
    const auto* d = static_cast<const uint8_t*>(data);
    if (d == nullptr)
        return false;
    if (isPng(d, size))
        return pngSize(d, size, width, height);
    if (isJpeg(d, size))
        return jpegSize(d, size, width, height);
    if (isGif(d, size))
        return gifSize(d, size, width, height);
    return false;
}

bool SkinPicture::isAcceptableSize(int width, int height)
{
    // The product is taken in 64 bits so that two sides at maxSide cannot overflow it.
    return width >= 1 && height >= 1 && width <= maxSide && height <= maxSide
        && juce::int64(width) * juce::int64(height) <= maxPixels;
}

juce::Image SkinPicture::decode(const void* data, size_t size)
{
    int width = 0, height = 0;
    // A refusal here happens before any decoder runs or allocates.
    if (! readDeclaredSize(data, size, width, height) || ! isAcceptableSize(width, height))
        return {};
    const auto* d = static_cast<const uint8_t*>(data);
    if (isPng(d, size))
        return decodePng(d, size);
    if (isJpeg(d, size))
        return decodeJpeg(d, size);
    // Reaching this line means the GIF signature matched, since readDeclaredSize accepts only the
    // three formats.
    return decodeGif(d, size);
}
