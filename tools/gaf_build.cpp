#include "gaf_build.h"

#include <algorithm>
#include <cstdio>

namespace gafbuild {

namespace {

// The layout as the builder writes it, every offset written out here rather
// than taken from the reader's gaf/gaf.h: a wrong offset on either side then
// shows as the two disagreeing, not as both moving together.
//
// Archive header, 12 bytes: 0 u32 version word, 4 i32 entry count, 8 not
// used; the offset table right behind it, an i32 for each entry.
constexpr std::size_t kArchiveHeader = 12, kVersionField = 0, kEntryCountField = 4, kEntryOffset = 4;
// Entry header, 40 bytes: 0 i16 frame count, 2 u16 not used (1 is written),
// 4 not used, 8 the name, 32 bytes padded with NULs; then the frame table,
// 8 bytes a frame: 0 i32 offset of its header, 4 not used.
constexpr std::size_t kEntryHeader = 40, kFrameCountField = 0, kEntryMarkField = 2, kNameField = 8, kNameBytes = 32;
constexpr std::size_t kFrameEntry = 8;
// Frame header, 20 bytes: 0 i16 width, 2 i16 height, 4 i16 x offset, 6 i16 y
// offset, 8 u8 transparency index, 9 u8 1 for run-length, 10 i16 sub-frame
// count, 12 not used, 16 i32 offset of the pixels (of a composite: of its
// sub-frame table, an i32 header offset for each slot).
constexpr std::size_t kFrameHeader = 20, kWidthField = 0, kHeightField = 2, kXField = 4, kYField = 6;
constexpr std::size_t kTransparentField = 8, kRunLengthField = 9, kSubFramesField = 10, kDataField = 16;
constexpr std::size_t kSubFrameEntry = 4;

// Little-endian, as every field of the archive.
void put(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(value >> 8 * i);
}

}  // namespace

std::vector<std::uint8_t> encode_run_length(const Frame& frame) {
    std::vector<std::uint8_t> out;
    const std::size_t width = static_cast<std::size_t>(std::max<int>(frame.Width, 0));
    for (int y = 0; y < frame.Height; ++y) {
        const std::uint8_t* row = frame.pixels.data() + static_cast<std::size_t>(y) * width;
        std::size_t end = width;
        while (end > 0 && row[end - 1] == frame.transparencyIndex) --end;  // left to the row's end
        std::vector<std::uint8_t> ops;
        for (std::size_t x = 0; x < end;) {
            std::size_t run = 1;
            while (x + run < end && row[x + run] == row[x]) ++run;
            if (row[x] == frame.transparencyIndex) {
                run = std::min<std::size_t>(run, 127);
                ops.push_back(static_cast<std::uint8_t>(run << 1 | 1));
            } else if (run >= 2) {
                run = std::min<std::size_t>(run, 64);
                ops.push_back(static_cast<std::uint8_t>((run - 1) << 2 | 2));
                ops.push_back(row[x]);
            } else {
                // Copy up to the next run of two equal indices or of transparency.
                run = 0;
                while (x + run < end && run < 64 && row[x + run] != frame.transparencyIndex &&
                       !(x + run + 1 < end && row[x + run + 1] == row[x + run]))
                    ++run;
                run = std::max<std::size_t>(run, 1);
                ops.push_back(static_cast<std::uint8_t>((run - 1) << 2));
                ops.insert(ops.end(), row + x, row + x + run);
            }
            x += run;
        }
        out.push_back(static_cast<std::uint8_t>(ops.size()));
        out.push_back(static_cast<std::uint8_t>(ops.size() >> 8));
        out.insert(out.end(), ops.begin(), ops.end());
    }
    return out;
}

namespace {

// Appends a frame's header and data to `out`; its header's offset.
std::size_t append_frame(std::vector<std::uint8_t>& out, const Frame& frame) {
    const std::size_t frame_at = out.size();
    out.resize(frame_at + kFrameHeader);
    put(out, frame_at + kWidthField, static_cast<std::uint16_t>(frame.Width), 2);
    put(out, frame_at + kHeightField, static_cast<std::uint16_t>(frame.Height), 2);
    put(out, frame_at + kXField, static_cast<std::uint16_t>(frame.xOffset), 2);
    put(out, frame_at + kYField, static_cast<std::uint16_t>(frame.yOffset), 2);
    out[frame_at + kTransparentField] = frame.transparencyIndex;
    out[frame_at + kRunLengthField] = frame.compressed ? 1 : 0;
    put(out, frame_at + kDataField, static_cast<std::uint32_t>(out.size()), 4);
    if (!frame.subFrames.empty()) {
        std::vector<std::size_t> slots = frame.slots;
        if (slots.empty())
            for (std::size_t i = 0; i < frame.subFrames.size(); ++i) slots.push_back(i);
        put(out, frame_at + kSubFramesField, static_cast<std::uint16_t>(slots.size()), 2);
        const std::size_t table_at = out.size();
        out.resize(table_at + kSubFrameEntry * slots.size());
        std::vector<std::size_t> sub_at;
        for (const Frame& sub : frame.subFrames) sub_at.push_back(append_frame(out, sub));
        for (std::size_t n = 0; n < slots.size(); ++n)
            put(out, table_at + kSubFrameEntry * n, static_cast<std::uint32_t>(sub_at[slots[n]]), 4);
    } else if (frame.compressed) {
        const std::vector<std::uint8_t> stream = encode_run_length(frame);
        out.insert(out.end(), stream.begin(), stream.end());
    } else {
        out.insert(out.end(), frame.pixels.begin(), frame.pixels.end());
    }
    return frame_at;
}

}  // namespace

std::vector<std::uint8_t> build_gaf(std::span<const Entry> entries) {
    std::vector<std::uint8_t> out(kArchiveHeader + kEntryOffset * entries.size());
    put(out, kVersionField, kVersion, 4);
    put(out, kEntryCountField, static_cast<std::uint32_t>(entries.size()), 4);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const std::size_t entry_at = out.size();
        put(out, kArchiveHeader + kEntryOffset * i, static_cast<std::uint32_t>(entry_at), 4);
        // An entry of no frames is its 40-byte header alone, as the game stores it.
        out.resize(entry_at + kEntryHeader + kFrameEntry * entry.frames.size());
        put(out, entry_at + kFrameCountField,
            static_cast<std::uint16_t>(entry.storedFrameCount.value_or(static_cast<std::int16_t>(entry.frames.size()))), 2);
        put(out, entry_at + kEntryMarkField, 1, 2);
        std::copy_n(entry.name.begin(), std::min(entry.name.size(), kNameBytes), out.begin() + entry_at + kNameField);
        for (std::size_t f = 0; f < entry.frames.size(); ++f) {
            const std::size_t frame_at = append_frame(out, entry.frames[f]);  // moves `out`
            put(out, entry_at + kEntryHeader + kFrameEntry * f, static_cast<std::uint32_t>(frame_at), 4);
        }
    }
    return out;
}

bool save(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace gafbuild
