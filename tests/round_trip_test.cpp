// Files the program writes, read back by an independent decoder (stb_image)
// and compared with the typed palette's colours of the pictures stored.
#include <gtest/gtest.h>

#include <memory>

#include "stb_image.h"
#include "support.h"

namespace {

using namespace testing_support;

// The "drawn" entry has no pixels of its own; its expected picture is {1, 4, 0, 5, 0, 6}. The
// second subframe's indices other than 9 are drawn over the first subframe. The first subframe's 1
// stays where the second has 9. Index 0 is expected wherever neither subframe covers the pixel.
TEST(RoundTrip, FilesThroughStbImage) {
    gafbuild::Frame runs = pattern(37, 23), drawn = frame(3, 2, {}, 0);  // BMP rows of 37 pixels need padding
    runs.compressed = true;
    drawn.subFrames = {frame(2, 1, {1, 2}, 9), frame(3, 2, {9, 4, 9, 5, 9, 6}, 9)};
    const std::pair<std::string, Bytes> pictures[] = {
        {"plain", pattern(37, 23).pixels}, {"runs", runs.pixels}, {"drawn", {1, 4, 0, 5, 0, 6}}};
    ScratchDir dir;
    write_file(dir.path / "in.gaf", gafbuild::build_gaf(std::vector<gafbuild::Entry>{
                                         {"plain", {pattern(37, 23)}, {}}, {"runs", {runs}, {}}, {"drawn", {drawn}, {}}}));
    // Both formats are written into the same directory, so each run leaves name plus extension for
    // every entry.
    for (const zeftil::OutputFormat format : {zeftil::OutputFormat::tga, zeftil::OutputFormat::bmp}) {
        ASSERT_EQ(run_zeftil(args_for(format, "in.gaf"), dir.path).exit_status, 0);
        for (const auto& [name, indices] : pictures) {
            const Bytes file = read_file(dir.path / (name + extension(format)));
            int width = 0, height = 0, channels = 0;
            // Asking stb_image for 3 channels gives R, G, B per pixel whatever the file stores.
            // The deleter frees the buffer when an ASSERT returns early.
            const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
                stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 3),
                stbi_image_free);
            ASSERT_TRUE(pixels) << name << ": " << stbi_failure_reason();
            ASSERT_EQ(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), indices.size()) << name;
            for (std::size_t p = 0; p < indices.size(); ++p) {
                // kPalette holds RRGGBB, so the shifts by 16, 8 and 0 give red, green and blue.
                // For example, 0x800000 gives {0x80, 0, 0}.
                const std::uint32_t c = kPalette[indices[p]];
                ASSERT_EQ(Bytes(pixels.get() + 3 * p, pixels.get() + 3 * p + 3),
                          (Bytes{std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)}))
                    << name << extension(format) << " pixel " << p;
            }
        }
    }
}

}  // namespace
