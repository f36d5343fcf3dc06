// The conversion run: each entry read in turn and written as an image file,
// every fault reported as it is met, and how the run ended.
#include "convert.h"

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>

#include "messages.h"
#include "names.h"

namespace zeftil {

int exit_status(RunStatus status) {
    switch (status) {
        case RunStatus::ok: return 0;
        case RunStatus::entries_failed: return 1;
        case RunStatus::usage_not_written: return 1;
        case RunStatus::archive_unusable: return -1;
    }
    return -1;
}

namespace {

// Writes the image of one entry that was read, and reports what fails.
bool convert_entry(GafArchive& archive, std::int32_t index, GafEntry& entry, std::string_view path, OutputFormat format,
                   WriteScratch& scratch, HeldImage& held, const Report& report) {
    const std::string output = output_name(entry.name, format);
    if (const NameError error = check_output_name(entry.name); error != NameError::none) {
        report(name_message(output, error));
        return false;
    }
    const ImageSize size{static_cast<std::uint16_t>(entry.frame.Width), static_cast<std::uint16_t>(entry.frame.Height)};
    EntryStatus row_fault;
    const RowSource rows = [&](std::size_t y, std::span<std::uint8_t> row) {
        const EntryStatus status = read_row(archive, entry.frame, y, row);
        if (!status.failed()) return true;
        row_fault = status;
        return false;
    };
    const auto write = format == OutputFormat::bmp ? write_bmp : write_tga;
    const WriteStatus written = write(output, size, rows, scratch, &held);
    if (written.rows_failed) report(entry_message(path, index, entry, row_fault));
    if (written.error != WriteError::none) report(write_message(output, written));
    return written.ok();
}

}  // namespace

RunStatus convert_archive(GafArchive& archive, std::string_view path, OutputFormat format, const Report& report) {
    RunStatus status = RunStatus::ok;
    GafEntry entry;
    WriteScratch scratch;
    // An image that is to replace the archive itself waits, complete, until
    // the archive is closed: every entry is read from the archive's own bytes.
    HeldImage held;
    held.in_the_way = archive_file(archive);
    for (std::int32_t i = 0; i < archive.nEntries; ++i) {
        bool converted = false;
        // Memory that runs out, or a size no memory can hold, fails the entry.
        try {
            const EntryStatus read = read_entry(archive, i, entry);
            if (read.failed())
                report(entry_message(path, i, entry, read));
            else if (entry.nFrames < 1)
                converted = true;  // an entry of no frames has no picture to write
            else
                converted = convert_entry(archive, i, entry, path, format, scratch, held, report);
        } catch (const std::bad_alloc&) {
            report(entry_message(path, i, entry, {EntryError::cannot_read, ENOMEM}));
        } catch (const std::length_error&) {
            report(entry_message(path, i, entry, {EntryError::cannot_read, ENOMEM}));
        }
        if (!converted) status = RunStatus::entries_failed;
    }
    archive.source.reset();
    const std::string held_path = held.path;
    if (const WriteStatus placed = place_held_image(held); !placed.ok()) {
        report(write_message(held_path, placed));
        status = RunStatus::entries_failed;
    }
    return status;
}

}  // namespace zeftil
