#include <gtest/gtest.h>

#include "image/expand.h"
#include "image/image.h"
#include "support.h"

namespace {

using namespace zeftil;
using namespace testing_support;

// Every way of expanding a row that this processor runs: every index at every
// place of rows 1 to 130 pixels wide, so on both sides of each walk's steps
// (one pixel at a time: 8 and 9 pixels, where a step of 8 begins; AVX2: 7|8
// for its step of 8, 17|18 for its step of 16, which needs two pixels more;
// AVX-512: 63|64|65 and 127|128|129), TGA and BMP, byte for byte what the
// typed palette says, alignment bytes zero and nothing written past the row.
TEST(Writers, EveryExpandPathGivesThePaletteBytes) {
    for (const ExpandPath path : {ExpandPath::scalar, ExpandPath::avx2, ExpandPath::avx512}) {
        if (!can_run(path)) continue;
        for (const OutputFormat format : {OutputFormat::tga, OutputFormat::bmp})
            for (std::size_t width = 1; width <= 130; ++width)
                for (std::size_t first = 0; first < 256; ++first) {
                    const std::size_t size = format == OutputFormat::bmp ? (3 * width + 3) / 4 * 4 : 3 * width;
                    Bytes indices(width), expected(size + 32, 0xA5), row = expected;
                    std::fill_n(expected.begin(), size, 0);
                    for (std::size_t x = 0; x < width; ++x) {
                        indices[x] = static_cast<std::uint8_t>(first + 97 * x);
                        const std::uint32_t c = kPalette[indices[x]];
                        for (std::size_t k = 0; k < 3; ++k) expected[3 * x + k] = static_cast<std::uint8_t>(c >> 8 * k);
                    }
                    encode_row(path, format, indices, std::span(row).first(size));
                    ASSERT_EQ(row, expected) << "path " << int(path) << ", format " << int(format) << ", width "
                                             << width << ", first index " << first;
                }
    }
}

// Files whose ends fall on every side of a write block's boundary that
// their rows allow, around one, two and three blocks (a TGA's size is a
// multiple of 3, a BMP's 2 more than a multiple of 4), images of the longest
// row and of less than a block, all through one scratch as a run writes them:
// every write but the last is a whole block of page-aligned memory, and the
// bytes, length included, are the ones the tests lay out.
TEST(Writers, FilesEndingAroundABlockBoundary) {
    constexpr auto tga = OutputFormat::tga, bmp = OutputFormat::bmp;
    const struct Case {
        OutputFormat format;
        std::uint16_t width, height;
        std::size_t file_size;  // its distance from a boundary (262,144 bytes a block)
    } cases[] = {
        {tga, 375, 233, 262'143},    {tga, 344, 254, 262'146},  // one block: -1, +2
        {tga, 14563, 12, 524'286},   {tga, 11, 15887, 524'289},  // two: -2, +1
        {tga, 106, 2473, 786'432},   {tga, 106, 2474, 786'750},  // three: exactly on it, one row of 318 past it
        {bmp, 241, 362, 262'142},    {bmp, 3, 21841, 262'146},  // one block: -2, +2
        {bmp, 71, 2427, 524'286},    {bmp, 26, 6553, 524'294},  // two: -2, +6
        {bmp, 65535, 3, 589'878},    {tga, 7, 5, 123},  {bmp, 7, 5, 174}, {tga, 0, 5, 18}, {bmp, 5, 0, 54},
    };
    WriteScratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(extension(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const gafbuild::Frame f = pattern(c.width, c.height);
        const RowSource rows = [&](std::size_t y, std::span<std::uint8_t> row) {
            std::copy_n(f.pixels.begin() + static_cast<std::ptrdiff_t>(y * c.width), c.width, row.begin());
            return true;
        };
        Bytes written;
        std::vector<std::size_t> sizes;
        const BlockSink put = [&](std::span<const std::uint8_t> bytes) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % kWriteBlockAlignment, 0u);
            sizes.push_back(bytes.size());
            written.insert(written.end(), bytes.begin(), bytes.end());
            return true;
        };
        ASSERT_TRUE(encode_image(c.format, {c.width, c.height}, rows, scratch, put).ok());
        ASSERT_EQ(written.size(), c.file_size);
        ASSERT_EQ(sizes.size(), (c.file_size + kWriteBlock - 1) / kWriteBlock);
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], kWriteBlock) << "write " << i;
        EXPECT_TRUE(written == image_of(c.format, f));  // not millions of bytes printed
    }
}

}  // namespace
