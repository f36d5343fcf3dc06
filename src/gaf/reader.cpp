// The GAF format: the archive header and offset table, entry and frame
// headers, run-length streams, composites, and the faults each can have.
// Every byte is copied out of the archive by read_at (source.h), which alone
// knows whether the archive is a file, a pipe or bytes in memory.
#include "gaf/gaf.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "bytes.h"
#include "gaf/source.h"

namespace zeftil {

void ByteSourceDeleter::operator()(ByteSource* source) const { delete source; }

namespace {

// Copies the bytes at `at` into `to`; `outside` when the archive ends before
// them all.
EntryStatus read_or(ByteSource& source, std::uint64_t at, std::span<std::uint8_t> to, EntryError outside) {
    const ReadResult got = read_at(source, at, to);
    if (got.count == to.size()) return {};
    return got.error != 0 ? EntryStatus{EntryError::cannot_read, got.error} : EntryStatus{outside};
}

// One row of a run-length stream: `ops`, the bytes its 2-byte count covers.
// They must end exactly at the end of `ops` and never reach past `width`
// pixels. When `row` is given (width bytes, filled with the transparency
// index) the decoded indices are stored there.
bool decode_run_length_row(std::span<const std::uint8_t> ops, int width, std::uint8_t* row) {
    std::size_t at = 0;
    int x = 0;
    while (at < ops.size()) {
        const std::uint8_t control = ops[at++];
        if (control & 1) {  // skip: these pixels keep the transparency index
            const int run = control >> 1;
            if (run > width - x) return false;
            x += run;
        } else if (control & 2) {  // one index, repeated
            const int run = (control >> 2) + 1;
            if (at == ops.size() || run > width - x) return false;
            if (row) std::fill_n(row + x, run, ops[at]);
            ++at;
            x += run;
        } else {  // indices copied as they stand
            const int run = (control >> 2) + 1;
            if (static_cast<std::size_t>(run) > ops.size() - at || run > width - x) return false;
            if (row) std::copy_n(ops.data() + at, run, row + x);
            at += static_cast<std::size_t>(run);
            x += run;
        }
    }
    return true;
}

// Reads the archive header and makes sure the whole offset table is there.
LoadStatus read_header(ByteSource& source, GafArchive& archive) {
    std::array<std::uint8_t, kArchiveHeaderSize> header;
    const ReadResult got = read_at(source, 0, header);
    if (got.error != 0) return {ArchiveError::cannot_read, got.error};
    if (got.count < header.size()) return {ArchiveError::shorter_than_header};
    const std::int32_t count = get_i32(header, kEntryCountAt);
    if (count < 0) return {ArchiveError::negative_entry_count};
    if (count > 0) {
        std::array<std::uint8_t, kOffsetSize> last;
        const ReadResult slot = read_at(source, kOffsetTableAt + std::uint64_t{kOffsetSize} * (static_cast<std::uint32_t>(count) - 1), last);
        if (slot.count < last.size())
            return {slot.error != 0 ? ArchiveError::cannot_read : ArchiveError::offset_table_outside_file, slot.error};
    }
    archive.version = get_u32(header, kVersionAt);
    archive.nEntries = count;
    return {};
}

// The fields of a 20-byte frame header.
struct FrameHeader {
    GafFrame frame;
    bool run_length = false;
    std::int16_t sub_frames = 0;
    std::int32_t data_at = 0;
};

FrameHeader parse_frame_header(std::span<const std::uint8_t> bytes) {
    FrameHeader header;
    header.frame.Width = get_i16(bytes, kWidthAt);
    header.frame.Height = get_i16(bytes, kHeightAt);
    header.frame.xOffset = get_i16(bytes, kXOffsetAt);
    header.frame.yOffset = get_i16(bytes, kYOffsetAt);
    header.frame.transparencyIndex = bytes[kTransparencyAt];
    header.run_length = bytes[kCompressionAt] == 1;
    header.sub_frames = get_i16(bytes, kSubFrameCountAt);
    header.data_at = get_i32(bytes, kPixelOffsetAt);
    return header;
}

// One pass over a run-length stream: true when it is well-formed, with the
// start of every row noted in the frame, and room for its longest row.
bool walk_run_length(ByteSource& source, GafFrame& frame, int& error) {
    std::vector<std::uint64_t>& starts = frame.rowStarts;
    std::vector<std::uint8_t>& bytes = frame.streamRow;
    starts.assign(static_cast<std::size_t>(frame.Height) + 1, 0);
    std::uint64_t at = frame.dataAt;
    for (std::size_t y = 0; y < static_cast<std::size_t>(frame.Height); ++y) {
        starts[y] = at;
        std::array<std::uint8_t, 2> count_field;
        ReadResult got = read_at(source, at, count_field);
        error = got.error;
        if (got.count < count_field.size()) return false;
        const std::size_t count = get_u16(count_field, 0);
        if (bytes.size() < 2 + count) bytes.resize(2 + count);
        const std::span<std::uint8_t> ops = std::span(bytes).subspan(2, count);
        got = read_at(source, at + 2, ops);
        error = got.error;
        if (got.count < ops.size() || !decode_run_length_row(ops, frame.Width, nullptr)) return false;
        at += 2 + ops.size();
    }
    starts.back() = at;
    return true;
}

// A frame that is not a composite: its size, and that all its rows are there.
EntryStatus check_plain_frame(ByteSource& source, const FrameHeader& header, GafFrame& frame) {
    frame = header.frame;
    if (frame.Width < 0 || frame.Height < 0) return {EntryError::negative_size};
    if (frame.Width == 0 || frame.Height == 0) return {};  // nothing to read
    if (header.data_at < 0) return {EntryError::negative_pixel_offset};
    frame.dataAt = static_cast<std::uint32_t>(header.data_at);
    if (header.run_length) {
        int error = 0;
        if (walk_run_length(source, frame, error)) {
            frame.encoding = FrameEncoding::run_length;
            return {};
        }
        if (error != 0) return {EntryError::cannot_read, error};
        // Not a well-formed stream: the bytes are taken as raw indices.
        frame.rowStarts.clear();
        frame.streamRow.clear();
    }
    // Every row is there when the frame's last byte is.
    std::array<std::uint8_t, 1> last;
    const std::uint64_t size = static_cast<std::uint64_t>(frame.Width) * static_cast<std::uint64_t>(frame.Height);
    return read_or(source, frame.dataAt + size - 1, last, EntryError::pixels_outside_file);
}

// Sub-frame of a composite whose 20-byte header lies at `at`.
EntryStatus check_sub_frame(ByteSource& source, std::int32_t at, GafFrame& part) {
    if (at < 0) return {EntryError::sub_frame_header_outside_file};
    std::array<std::uint8_t, kFrameHeaderSize> bytes;
    if (EntryStatus status = read_or(source, static_cast<std::uint32_t>(at), bytes, EntryError::sub_frame_header_outside_file);
        status.failed())
        return status;
    const FrameHeader sub = parse_frame_header(bytes);
    if (sub.sub_frames > 0) return {EntryError::nested_sub_frames};
    return check_plain_frame(source, sub, part);
}

// A composite: its table, and every sub-frame it names checked as a plain
// frame. A sub-frame named twice is kept once.
EntryStatus check_composite(ByteSource& source, const FrameHeader& header, GafFrame& frame) {
    frame = header.frame;
    if (header.sub_frames > kMaxSubFrames) return {EntryError::too_many_sub_frames};
    if (header.data_at < 0) return {EntryError::sub_frame_table_outside_file};
    frame.encoding = FrameEncoding::composite;
    const auto count = static_cast<std::size_t>(header.sub_frames);
    std::array<std::uint8_t, kMaxSubFrames * kSubFrameSlotSize> table;
    if (EntryStatus status = read_or(source, static_cast<std::uint32_t>(header.data_at), std::span(table).first(count * kSubFrameSlotSize),
                                     EntryError::sub_frame_table_outside_file);
        status.failed())
        return status;

    std::array<std::int32_t, kMaxSubFrames> part_offsets{};
    for (std::size_t slot = 0; slot < count; ++slot) {
        const std::int32_t offset = get_i32(table, slot * kSubFrameSlotSize);
        const auto parts_end = part_offsets.begin() + static_cast<std::ptrdiff_t>(frame.parts.size());
        const auto seen = std::find(part_offsets.begin(), parts_end, offset);
        if (seen == parts_end) {
            GafFrame part;
            EntryStatus status = check_sub_frame(source, offset, part);
            if (status.failed()) {
                status.sub_frame = static_cast<int>(slot);
                return status;
            }
            *seen = offset;
            frame.parts.push_back(std::move(part));
        }
        frame.layers.push_back(static_cast<std::uint8_t>(seen - part_offsets.begin()));
    }
    frame.partRows.resize(frame.parts.size());
    return {};
}

// Row `y` of a frame that is not a composite, into `row`.
EntryStatus plain_row(ByteSource& source, GafFrame& frame, std::size_t y, std::span<std::uint8_t> row) {
    if (frame.encoding == FrameEncoding::raw)
        return read_or(source, frame.dataAt + y * row.size(), row, EntryError::pixels_outside_file);
    // Decoded again as it was checked: bytes that no longer decode, or whose
    // count differs from the one found then, were changed in between.
    const std::span<std::uint8_t> stream_row = std::span(frame.streamRow).first(frame.rowStarts[y + 1] - frame.rowStarts[y]);
    if (EntryStatus status = read_or(source, frame.rowStarts[y], stream_row, EntryError::changed_while_read);
        status.failed())
        return status;
    std::fill(row.begin(), row.end(), frame.transparencyIndex);
    if (get_u16(stream_row, 0) != stream_row.size() - 2 || !decode_run_length_row(stream_row.subspan(2), frame.Width, row.data()))
        return {EntryError::changed_while_read};
    return {};
}

// Row `y` of a composite: its transparency index, then every sub-frame's row
// that falls on it drawn over it in table order. A sub-frame named by more
// than one slot is read once.
[[gnu::noinline]] EntryStatus composite_row(ByteSource& source, GafFrame& frame, std::size_t y, std::span<std::uint8_t> row) {
    std::fill(row.begin(), row.end(), frame.transparencyIndex);
    std::array<bool, kMaxSubFrames> read{};
    const int width = frame.Width;
    for (std::size_t slot = 0; slot < frame.layers.size(); ++slot) {
        const std::size_t n = frame.layers[slot];
        GafFrame& part = frame.parts[n];
        const int top = frame.yOffset - part.yOffset, left = frame.xOffset - part.xOffset;
        const long part_y = static_cast<long>(y) - top;
        const int from = std::max(left, 0), to = std::min(left + part.Width, width);
        if (part_y < 0 || part_y >= part.Height || from >= to) continue;
        std::vector<std::uint8_t>& indices = frame.partRows[n];
        if (!read[n]) {
            indices.resize(static_cast<std::size_t>(part.Width));
            EntryStatus status = plain_row(source, part, static_cast<std::size_t>(part_y), indices);
            if (status.failed()) {
                status.sub_frame = static_cast<int>(slot);
                return status;
            }
            read[n] = true;
        }
        for (int x = from; x < to; ++x) {
            const std::uint8_t index = indices[static_cast<std::size_t>(x - left)];
            if (index != part.transparencyIndex) row[static_cast<std::size_t>(x)] = index;
        }
    }
    return {};
}

// Memory that runs out while the archive is opened fails the archive, as a
// failed read would.
LoadStatus open_archive(GafArchive& archive, std::unique_ptr<ByteSource, ByteSourceDeleter>& source) {
    LoadStatus status;
    try {
        status = read_header(*source, archive);
    } catch (const std::bad_alloc&) {
        status = {ArchiveError::cannot_read, ENOMEM};
    } catch (const std::length_error&) {
        status = {ArchiveError::cannot_read, ENOMEM};
    }
    if (status.error == ArchiveError::none) archive.source = std::move(source);
    return status;
}

}  // namespace

ArchiveError parse_gaf(std::vector<std::uint8_t> bytes, GafArchive& archive) {
    archive = GafArchive{};
    std::unique_ptr<ByteSource, ByteSourceDeleter> source(new ByteSource(source_from_memory(std::move(bytes))));
    return open_archive(archive, source).error;
}

LoadStatus load_gaf(const std::string& path, GafArchive& archive) {
    archive = GafArchive{};
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(open_for_reading(path));
    if (!file) return {ArchiveError::cannot_open, errno};
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    std::unique_ptr<ByteSource, ByteSourceDeleter> source(new ByteSource(source_from_file(std::move(file))));
    return open_archive(archive, source);
}

EntryStatus read_entry(GafArchive& archive, std::int32_t index, GafEntry& entry) {
    entry = GafEntry{};
    ByteSource& source = *archive.source;
    std::array<std::uint8_t, kOffsetSize> slot;
    const std::uint64_t slot_at = kOffsetTableAt + std::uint64_t{kOffsetSize} * static_cast<std::uint32_t>(index);
    if (EntryStatus status = read_or(source, slot_at, slot, EntryError::entry_header_outside_file); status.failed())
        return status;
    const std::int32_t entry_at = get_i32(slot, 0);
    if (entry_at < 0) return {EntryError::negative_entry_offset};
    std::array<std::uint8_t, kEntryHeaderSize> header;
    if (EntryStatus status = read_or(source, static_cast<std::uint32_t>(entry_at), header, EntryError::entry_header_outside_file);
        status.failed())
        return status;

    entry.nFrames = get_i16(header, kFrameCountAt);
    // The name ends at its first NUL; a field without one gives 31 characters.
    std::size_t length = 0;
    while (length < kNameFieldSize - 1 && header[kNameAt + length] != 0) ++length;
    entry.name.assign(reinterpret_cast<const char*>(header.data() + kNameAt), length);
    entry.headerRead = true;
    if (entry.nFrames < 1) return {};  // nothing behind the 40 bytes is the entry's

    std::array<std::uint8_t, kFrameSlotSize> frame_slot;
    if (EntryStatus status = read_or(source, static_cast<std::uint32_t>(entry_at) + std::uint64_t{kFrameTableAt}, frame_slot,
                                     EntryError::frame_slot_outside_file);
        status.failed())
        return status;
    const std::int32_t frame_at = get_i32(frame_slot, 0);
    if (frame_at < 0) return {EntryError::negative_frame_offset};
    std::array<std::uint8_t, kFrameHeaderSize> frame_header;
    if (EntryStatus status = read_or(source, static_cast<std::uint32_t>(frame_at), frame_header, EntryError::frame_header_outside_file);
        status.failed())
        return status;
    const FrameHeader frame = parse_frame_header(frame_header);
    const bool empty = frame.frame.Width == 0 || frame.frame.Height == 0;
    if (frame.sub_frames > 0 && frame.frame.Width >= 0 && frame.frame.Height >= 0 && !empty)
        return check_composite(source, frame, entry.frame);
    return check_plain_frame(source, frame, entry.frame);
}

EntryStatus read_row(GafArchive& archive, GafFrame& frame, std::size_t y, std::span<std::uint8_t> row) {
    switch (frame.encoding) {
        case FrameEncoding::raw: return read_or(*archive.source, frame.dataAt + y * row.size(), row, EntryError::pixels_outside_file);
        case FrameEncoding::run_length: return plain_row(*archive.source, frame, y, row);
        case FrameEncoding::composite: return composite_row(*archive.source, frame, y, row);
    }
    return {};
}

std::FILE* archive_file(const GafArchive& archive) {
    return archive.source && archive.source->at_offsets ? archive.source->file.get() : nullptr;
}

}  // namespace zeftil
