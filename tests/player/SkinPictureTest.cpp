#include "SkinPicture.h"
#include <climits>
#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock pngOf(int w, int h, juce::Colour colour = juce::Colours::red)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    image.clear(image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}

juce::MemoryBlock jpegOf(int w, int h)
{
    juce::Image image(juce::Image::RGB, w, h, true);
    image.clear(image.getBounds(), juce::Colours::blue);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}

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
    auto block = pngOf(4, 4);
    putBigEndian32(block, 16, w);
    putBigEndian32(block, 20, h);
    const auto* d = static_cast<const uint8_t*>(block.getData());
    // CRC-32 over the chunk type and data.
    uint32_t crc = 0xffffffffu;
    for (size_t i = 12; i < 12 + 4 + 13; ++i)
    {
        crc ^= d[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    putBigEndian32(block, 29, crc ^ 0xffffffffu);
    return block;
}
} // namespace

TEST(SkinPicture, Base64CountMustBePositiveAndHeldByTheText)
{
    juce::MemoryBlock original("\x01\x02\xff\x80\x7f", 5);
    const juce::String text = original.toBase64Encoding();
    juce::MemoryBlock bytes;
    ASSERT_TRUE(SkinPicture::decodeBase64(text, bytes));
    EXPECT_EQ(bytes, original);

    // Line breaks and blanks anywhere are skipped, as the framework's reader does.
    const juce::String spread = text.substring(0, 3) + "\n  " + text.substring(3, 6) + "\r\n" + text.substring(6);
    ASSERT_TRUE(SkinPicture::decodeBase64(spread, bytes));
    EXPECT_EQ(bytes, original);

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
    const Case cases[] = { { 1, 1, true }, { 16384, 2048, true }, { 16385, 1, false }, { 1, 16385, false },
                           { 8192, 4096, true }, { 8192, 4097, false }, { 0, 10, false }, { 10, 0, false },
                           { INT_MAX, INT_MAX, false } };
    for (const auto& c : cases)
        EXPECT_EQ(SkinPicture::isAcceptableSize(c.w, c.h), c.ok) << c.w << " x " << c.h;
}

TEST(SkinPicture, HugeDeclaredPicturesAreDroppedBeforeDecoding)
{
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
    static_cast<uint8_t*>(png.getData())[30] ^= 0x55;  // header checksum
    EXPECT_FALSE(SkinPicture::decode(png.getData(), png.getSize()).isValid());
}
