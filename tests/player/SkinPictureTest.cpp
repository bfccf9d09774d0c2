/*
 * Tests the picture reader that skins rely on: base64 text with a leading byte count, the size a
 * PNG, JPEG or GIF header declares, the size limits, and full decoding. Helpers in the anonymous
 * namespaces build inputs in memory: framework-encoded PNG and JPEG files, hand-assembled GIFs,
 * PNGs with a rewritten header, and libjpeg progressive files with a chosen number of scans. Most
 * tests pair a well-formed input that must decode with damaged or oversized ones that must be
 * refused without crashing. PNG and JPEG results are compared pixel for pixel with the framework's
 * own loader.
 */
#include "SkinPicture.h"
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <vector>
#include <gtest/gtest.h>

namespace
{
// Encodes a solid w by h ARGB picture as PNG through the framework, so its header holds exactly w
// and h. The colour lets decode tests check a pixel.
juce::MemoryBlock pngOf(int w, int h, juce::Colour colour = juce::Colours::red)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    image.clear(image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}

// Same for JPEG, in RGB. Only its declared size is checked, never its lossy pixels.
juce::MemoryBlock jpegOf(int w, int h)
{
    juce::Image image(juce::Image::RGB, w, h, true);
    image.clear(image.getBounds(), juce::Colours::blue);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}

// Writes v most significant byte first, the order PNG uses for sizes and checksums. The caller
// must leave four bytes from at onward.
void putBigEndian32(juce::MemoryBlock& block, size_t at, uint32_t v)
{
    auto* d = static_cast<uint8_t*>(block.getData());
    d[at] = uint8_t(v >> 24);
    d[at + 1] = uint8_t(v >> 16);
    d[at + 2] = uint8_t(v >> 8);
    d[at + 3] = uint8_t(v);
}

// A PNG whose header declares the given size, with a correct header checksum.
juce::MemoryBlock pngDeclaring(uint32_t w, uint32_t h)
{
    // Starts from a real 4x4 PNG. After the 8-byte signature and the 4-byte chunk length, the
    // header chunk's type sits at 12, its width at 16 and its height at 20.
    auto block = pngOf(4, 4);
    putBigEndian32(block, 16, w);
    putBigEndian32(block, 20, h);
    const auto* d = static_cast<const uint8_t*>(block.getData());
    // CRC-32 over the chunk type and data.
    uint32_t crc = 0xffffffffu;
    // The checksum covers the 4 type bytes and the 13 data bytes, 12 through 28. Recomputing it
    // after the size is rewritten means a decoder has no bad checksum to reject the file for.
    for (size_t i = 12; i < 12 + 4 + 13; ++i)
    {
        crc ^= d[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    // The final inversion gives the stored value, placed right after the 13 data bytes at 29.
    putBigEndian32(block, 29, crc ^ 0xffffffffu);
    return block;
}
} // namespace

TEST(SkinPicture, Base64CountMustBePositiveAndHeldByTheText)
{
    juce::MemoryBlock original("\x01\x02\xff\x80\x7f", 5);
    const juce::String text = original.toBase64Encoding();
    juce::MemoryBlock bytes;
    // Text from the framework's own encoder round-trips to the same five bytes, including those at
    // and above 0x80.
    ASSERT_TRUE(SkinPicture::decodeBase64(text, bytes));
    EXPECT_EQ(bytes, original);

    // Line breaks and blanks anywhere are skipped, as the framework's reader does.
    const juce::String spread = text.substring(0, 3) + "\n  " + text.substring(3, 6) + "\r\n" + text.substring(6);
    ASSERT_TRUE(SkinPicture::decodeBase64(spread, bytes));
    EXPECT_EQ(bytes, original);

    // Each text is a byte count, a dot, then characters. The count must be above zero and within
    // what the characters hold, at three bytes per four characters.
    struct Case { const char* text; bool accepted; size_t bytes; };
    const Case cases[] = {
        { "-1.", false, 0 },
        { "-1.AAAA", false, 0 },
        { "0.AAAA", false, 0 },
        { "4.AAAA", false, 0 },        // 4 characters hold 3 bytes
        { "3.AAAA", true, 3 },
        { "3. A A A A", true, 3 },
        { "2147483647.AAAA", false, 0 },
        { "99999999999999999999.AA", false, 0 },
        { "AAAA", false, 0 },          // no dot
        { "", false, 0 },
        { "1.~~~~", false, 0 },        // characters above "z" count for nothing
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SkinPicture::decodeBase64(c.text, bytes), c.accepted);
        // A refused text leaves bytes empty, even though the previous round left five bytes in it.
        EXPECT_EQ(bytes.getSize(), c.bytes);
    }
}

TEST(SkinPicture, DeclaredSizesOfEachFormat)
{
    int w = 0, h = 0;
    auto png = pngOf(37, 21);
    ASSERT_TRUE(SkinPicture::readDeclaredSize(png.getData(), png.getSize(), w, h));
    EXPECT_EQ(w, 37);
    EXPECT_EQ(h, 21);

    auto jpeg = jpegOf(45, 30);
    ASSERT_TRUE(SkinPicture::readDeclaredSize(jpeg.getData(), jpeg.getSize(), w, h));
    EXPECT_EQ(w, 45);
    EXPECT_EQ(h, 30);

    // GIF: logical screen 10 x 8, one image 10 x 8.
    const uint8_t gif[] = { 'G', 'I', 'F', '8', '9', 'a', 10, 0, 8, 0, 0x80, 0, 0,
                            0, 0, 0, 255, 255, 255,
                            ',', 0, 0, 0, 0, 10, 0, 8, 0, 0, 2, 2, 0x44, 0x01, 0, ';' };
    ASSERT_TRUE(SkinPicture::readDeclaredSize(gif, sizeof(gif), w, h));
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 8);

    // Cut short anywhere in the header: refused.
    for (size_t n = 0; n < 24; ++n)
        EXPECT_FALSE(SkinPicture::readDeclaredSize(png.getData(), n, w, h)) << n;
    for (size_t n = 0; n < 19; ++n)
        EXPECT_FALSE(SkinPicture::readDeclaredSize(gif, n, w, h)) << n;
    EXPECT_FALSE(SkinPicture::readDeclaredSize("not a picture", 13, w, h));
}

TEST(SkinPicture, SizeLimits)
{
    struct Case { int w, h; bool ok; };
    // Each side is capped at 16384 and the area at 8192 times 4096, which is 33,554,432. 16384 by
    // 2048 has exactly that area and passes, while 8192 by 4097 exceeds it by 8192 and fails. Zero
    // sides fail, and INT_MAX squared must not overflow into a pass.
    const Case cases[] = { { 1, 1, true }, { 16384, 2048, true }, { 16385, 1, false }, { 1, 16385, false },
                           { 8192, 4096, true }, { 8192, 4097, false }, { 0, 10, false }, { 10, 0, false },
                           { INT_MAX, INT_MAX, false } };
    for (const auto& c : cases)
        EXPECT_EQ(SkinPicture::isAcceptableSize(c.w, c.h), c.ok) << c.w << " x " << c.h;
}

TEST(SkinPicture, HugeDeclaredPicturesAreDroppedBeforeDecoding)
{
    // Only the header changed and its checksum is still valid. readDeclaredSize reports the
    // million-pixel width, and decode refuses the file.
    auto huge = pngDeclaring(1000000, 1000000);
    int w = 0, h = 0;
    ASSERT_TRUE(SkinPicture::readDeclaredSize(huge.getData(), huge.getSize(), w, h));
    EXPECT_EQ(w, 1000000);
    EXPECT_FALSE(SkinPicture::decode(huge.getData(), huge.getSize()).isValid());

    auto fine = pngOf(6, 5, juce::Colours::green);
    auto image = SkinPicture::decode(fine.getData(), fine.getSize());
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 6);
    EXPECT_EQ(image.getPixelAt(3, 3), juce::Colours::green);
}

TEST(SkinPicture, CorruptPngDoesNotCrash)
{
    auto png = pngOf(8, 8);
    // Flipping bits in a stored checksum byte (29 to 32) makes the header fail its check. decode
    // must then return an invalid image rather than crash.
    static_cast<uint8_t*>(png.getData())[30] ^= 0x55;  // header checksum
    EXPECT_FALSE(SkinPicture::decode(png.getData(), png.getSize()).isValid());
}

namespace
{
// A GIF of the given palette indices (each below 4) with a 4-colour global
// palette, written with a clear code before every pixel so every code is 3 bits.
std::vector<uint8_t> gifOf(int w, int h, const std::vector<int>& indices, bool interlaced, int transparent)
{
    // Width and height are written as one low byte each with a zero high byte, so w and h must be
    // below 256. The four palette colours follow in index order.
    std::vector<uint8_t> out = { 'G', 'I', 'F', '8', '9', 'a', uint8_t(w), 0, uint8_t(h), 0, 0x81, 0, 0,
                                 255, 0, 0,  0, 255, 0,  0, 0, 255,  255, 255, 255 };
    // The block holding the transparent index is added only for a non-negative transparent. It
    // shifts every later byte by 8.
    if (transparent >= 0)
        out.insert(out.end(), { '!', 0xf9, 4, 1, 0, 0, uint8_t(transparent), 0 });
    // In the image descriptor, 0x40 in the flags asks for interlaced rows. The trailing 2 is the
    // minimum code size, making 4 the clear code, 5 the end code and the codes 3 bits wide.
    out.insert(out.end(), { ',', 0, 0, 0, 0, uint8_t(w), 0, uint8_t(h), 0, uint8_t(interlaced ? 0x40 : 0), 2 });
    std::vector<uint8_t> codes;
    size_t bit = 0;
    // Packs each 3-bit code least significant bit first into a growing byte buffer.
    auto code = [&](int c) {
        for (int k = 0; k < 3; ++k, ++bit)
        {
            if ((bit >> 3) >= codes.size())
                codes.push_back(0);
            codes[bit >> 3] |= uint8_t(((c >> k) & 1) << (bit & 7));
        }
    };
    // A clear code before each index keeps the code width at 3 bits. 12 indices plus the end code
    // give 25 codes, which is 75 bits, or 10 bytes.
    for (int index : indices)
    {
        code(4);
        code(index);
    }
    code(5);
    // Splits the codes into sub-blocks of at most 255 bytes, each led by its length. A zero-length
    // block then ends the data, and ';' ends the file.
    for (size_t at = 0; at < codes.size(); at += 255)
    {
        const size_t n = std::min<size_t>(255, codes.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), codes.begin() + long(at), codes.begin() + long(at + n));
    }
    out.push_back(0);
    out.push_back(';');
    return out;
}
} // namespace

TEST(SkinPicture, GifFirstImageWithTransparencyAndInterlace)
{
    // (The framework's own GIF reader is not run here: it indexes before its
    // buffer even on well-formed files, which the sanitizer build reports.)
    const std::vector<int> indices = { 0, 1, 2, 3, 2, 1, 0, 0, 1, 1, 2, 3 };  // 3 x 4, in data order
    const juce::Colour palette[] = { juce::Colour(0xffff0000u), juce::Colour(0xff00ff00u), juce::Colour(0xff0000ffu),
                                     juce::Colour(0xffffffffu) };
    // With 4 rows, interlaced data arrives as row 0, then row 2, then rows 1 and 3. So data row r
    // lands at interlacedRows[r].
    const int interlacedRows[] = { 0, 2, 1, 3 };
    for (bool interlaced : { false, true })
        for (int transparent : { -1, 2 })
        {
            SCOPED_TRACE(juce::String(int(interlaced)) + " " + juce::String(transparent));
            const auto gif = gifOf(3, 4, indices, interlaced, transparent);
            const auto image = SkinPicture::decode(gif.data(), gif.size());
            ASSERT_TRUE(image.isValid());
            EXPECT_EQ(image.getFormat(), transparent >= 0 ? juce::Image::ARGB : juce::Image::RGB);
            for (int row = 0; row < 4; ++row)
                for (int x = 0; x < 3; ++x)
                {
                    const int index = indices[size_t(row * 3 + x)];
                    const int y = interlaced ? interlacedRows[row] : row;
                    // Pixels of the transparent index must read as the default Colour, with all
                    // four channels zero.
                    const auto expected = index == transparent ? juce::Colour() : palette[index];
                    EXPECT_EQ(image.getPixelAt(x, y).getARGB(), expected.getARGB()) << x << "," << y;
                }
        }
    // Not interlaced: rows in order; index 2 is blue.
    const auto plain = SkinPicture::decode(gifOf(3, 4, indices, false, -1).data(), gifOf(3, 4, indices, false, -1).size());
    EXPECT_EQ(plain.getPixelAt(2, 0), juce::Colour(0xff0000ffu));

    // Code sizes the framework would overrun its tables with, and cut data: no crash.
    auto bad = gifOf(3, 4, indices, false, -1);
    for (uint8_t codeSize : { 0, 9, 12, 57, 255 })
    {
        // With no transparency block, the 13-byte header, 12 palette bytes and 10-byte descriptor
        // put the minimum code size at index 35.
        bad[35] = codeSize;  // after the 10-byte descriptor
        EXPECT_FALSE(SkinPicture::decode(bad.data(), bad.size()).isValid()) << int(codeSize);
    }
    const auto cut = gifOf(3, 4, indices, false, -1);
    // Every prefix of a valid file is decoded, and only the absence of a crash is checked.
    for (size_t n = 0; n < cut.size(); ++n)
        SkinPicture::decode(cut.data(), n);
}

TEST(SkinPicture, PngAndJpegDecodeLikeTheFrameworkOnWellFormedFiles)
{
    // Colour channels and alpha (40 to 220) vary by position, so alpha handling is compared too.
    // The RGB copy covers opaque pictures.
    juce::Image source(juce::Image::ARGB, 7, 5, true);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            source.setPixelAt(x, y, juce::Colour(uint8_t(x * 30), uint8_t(y * 50), uint8_t(200), uint8_t(40 + x * 30)));
    juce::Image opaque = source.convertedToFormat(juce::Image::RGB);
    for (const auto& image : { source, opaque })
    {
        for (bool jpeg : { false, true })
        {
            juce::MemoryOutputStream out;
            if (jpeg)
                juce::JPEGImageFormat().writeImageToStream(image, out);
            else
                juce::PNGImageFormat().writeImageToStream(image, out);
            const auto ours = SkinPicture::decode(out.getData(), out.getDataSize());
            const auto theirs = juce::ImageFileFormat::loadFrom(out.getData(), out.getDataSize());
            ASSERT_TRUE(ours.isValid());
            ASSERT_TRUE(theirs.isValid());
            EXPECT_EQ(ours.getFormat(), theirs.getFormat()) << jpeg;
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x)
                    EXPECT_EQ(ours.getPixelAt(x, y), theirs.getPixelAt(x, y)) << jpeg << " " << x << "," << y;
        }
    }
}

namespace
{
// A progressive JPEG (one component) with a scan per coefficient band, each
// in five passes of successive approximation when split: 1 + 63 or 1 + 315 scans.
std::vector<uint8_t> progressiveJpeg(bool split)
{
    jpeg_compress_struct c {};
    jpeg_error_mgr error {};
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates buffer and sets size. The bytes are copied out before the buffer is
    // released with free.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // jpeg_set_defaults needs in_color_space already set and replaces any scan script, so
    // scan_info is assigned after it.
    jpeg_set_defaults(&c);
    std::vector<jpeg_scan_info> scans;
    // The fields are the component count, the component list, the first and last coefficient, and
    // the high and low bit positions. This first scan carries only the DC coefficient.
    scans.push_back({ 1, { 0 }, 0, 0, 0, 0 });
    for (int band = 1; band < 64; ++band)
    {
        if (split)
        {
            // Each band is first sent without its low four bits, then refined one bit at a time
            // for bits 4 down to 1. That makes five scans per band, and 63 times 5 plus the DC
            // scan gives 316.
            scans.push_back({ 1, { 0 }, band, band, 0, 4 });
            for (int bit = 4; bit > 0; --bit)
                scans.push_back({ 1, { 0 }, band, band, bit, bit - 1 });
        }
        else
            scans.push_back({ 1, { 0 }, band, band, 0, 0 });
    }
    c.scan_info = scans.data();
    c.num_scans = int(scans.size());
    jpeg_start_compress(&c, TRUE);
    unsigned char row[16];
    for (int y = 0; y < 16; ++y)
    {
        for (int x = 0; x < 16; ++x)
            row[x] = static_cast<unsigned char>(x * 16 + y);
        JSAMPROW rows[] = { row };
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    free(buffer);
    return bytes;
}
} // namespace

TEST(SkinPicture, JpegWithTooManyScansDoesNotDecode)
{
    const auto fine = progressiveJpeg(false);
    const auto image = SkinPicture::decode(fine.data(), fine.size());
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 16);
    // The split file still yields a declared size, so its refusal is not a header failure. The
    // 64-scan file shows that progressive JPEG as such decodes.
    const auto many = progressiveJpeg(true);
    int w = 0, h = 0;
    EXPECT_TRUE(SkinPicture::readDeclaredSize(many.data(), many.size(), w, h));
    EXPECT_FALSE(SkinPicture::decode(many.data(), many.size()).isValid());
}
