// The built program, run in a scratch directory: standard output, standard
// error, exit status and exactly which files it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <span>

#include "bytes.h"
#include "names.h"
#include "native.h"
#include "support.h"

namespace {

using namespace testing_support;
using zeftil::OutputFormat;
namespace fs = std::filesystem;

const std::string kUsage =
    "ZEFTIL -- Convert Total Annihilation .GAF files into individual texture images\n"
    "Version " ZEFTIL_VERSION " free software, built from its own sources\n"
    "Syntax :   zeftil [-b] <filename.gaf>\n"
    "                    -b will generate .BMP files instead of the default .TGA\n\n";

const gafbuild::Frame kGun = frame(2, 2, {249, 250, 251, 252});
const gafbuild::Frame kWall = frame(5, 1, {1, 2, 3, 4, 5});

struct EndToEnd : ::testing::Test {
    ScratchDir dir;
    void archive(const std::vector<gafbuild::Entry>& entries, const std::string& name = "in.gaf") {
        write_file(dir.path / name, gafbuild::build_gaf(entries));
    }
    RunResult run(const std::vector<std::string>& args) { return run_zeftil(args, dir.path); }
    Bytes file(const std::string& name) { return read_file(dir.path / name); }
};

TEST_F(EndToEnd, CommandLinesAndArchivesThatCannotBeUsed) {
    archive({{"gun", {kGun}, {}}});
    write_file(dir.path / "negative.gaf", {0, 1, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});  // entry count -1
    fs::create_directory(dir.path / "folder.gaf");
    const std::pair<std::vector<std::string>, Said> cases[] = {
        {{}, {0, kUsage, ""}},
        {{"in.gaf", "-b"}, {0, kUsage, ""}},
        {{"-B", "in.gaf"}, {0, kUsage, ""}},
        {{"-bb", "in.gaf"}, {0, kUsage, ""}},
        {{"-b", "in.gaf", "x"}, {0, kUsage, ""}},
        {{"-b"}, {255, "", "ERROR reading -b\n\n"}},  // one argument is always the path
        {{"-b", "missing.gaf"}, {255, "", "ERROR reading missing.gaf\n\n"}},
        {{"a b c"}, {255, "", "ERROR reading a b c\n\n"}},  // one argument, held whole
        {{"negative.gaf"}, {255, "", "ERROR reading negative.gaf: entry count is negative\n\n"}},
        // Windows cannot open a directory as a file, and says no more.
        {{"folder.gaf"}, {255, "", kWindows ? "ERROR reading folder.gaf\n\n" : "ERROR reading folder.gaf: Is a directory\n\n"}},
    };
    for (const auto& [args, said] : cases) EXPECT_EQ(run(args).said(), said);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"folder.gaf", "in.gaf", "negative.gaf"}));
}

TEST_F(EndToEnd, WritesOneFilePerEntryNamedAsStored) {
    // Each large entry takes more than one read of the archive and more than
    // one block of the image file; one is stored run-length encoded.
    const gafbuild::Frame large = pattern(640, 480), sprite = pattern(640, 480, true);
    fs::create_directory(dir.path / "art");
    archive({{"gun", {kGun}, {}}, {"", {kWall}, {}}, {"Same", {kGun}, {}}, {"Same", {kWall}, {}},
             {"a b..c", {kGun}, {}}, {"large", {large}, {}}, {"sprite", {sprite}, {}}},
            "art/units");
    for (OutputFormat format : {OutputFormat::tga, OutputFormat::bmp}) {
        const std::string ext = extension(format);
        write_file(dir.path / ("a b..c" + ext), Bytes(1000, 7));  // replaced without a question
        EXPECT_EQ(run(args_for(format, "art/units")).said(), Said(0, "", ""));
        EXPECT_EQ(file("gun" + ext), image_of(format, kGun));
        EXPECT_EQ(file(ext), image_of(format, kWall));
        EXPECT_EQ(file("Same" + ext), image_of(format, kWall));  // the later entry wins
        EXPECT_EQ(file("a b..c" + ext), image_of(format, kGun));
        EXPECT_EQ(file("large" + ext), image_of(format, large));
        EXPECT_EQ(file("sprite" + ext), image_of(format, large));
    }
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{".bmp", ".tga", "Same.bmp", "Same.tga", "a b..c.bmp",
                                                            "a b..c.tga", "art", "gun.bmp", "gun.tga", "large.bmp",
                                                            "large.tga", "sprite.bmp", "sprite.tga"}));
    EXPECT_EQ(list_dir(dir.path / "art"), std::vector<std::string>{"units"});
    EXPECT_EQ(permission_bits(dir.path / "gun.tga"), new_file_permission_bits());
    archive({}, "empty.gaf");  // no entries: nothing to write, nothing to say
    EXPECT_EQ(run({"empty.gaf"}).said(), Said(0, "", ""));
    EXPECT_EQ(list_dir(dir.path).size(), 14u);
}

// Names, and what each system makes of them.
constexpr auto ok = zeftil::NameError::none, separator = zeftil::NameError::path_separator,
               device = zeftil::NameError::device_name, character = zeftil::NameError::forbidden_character;
const struct Case {
    std::string name;
    zeftil::NameError posix, windows;
} kNameCases[] = {
    {"a/b", separator, separator}, {"\\x", separator, separator}, {"../up", separator, separator},
    {"..\\up", separator, separator}, {"/zeftil-escape", separator, separator}, {"sub/", separator, separator},
    {"sub/../../out", separator, separator}, {"a:b/c", separator, separator},
    {"con", ok, device}, {"Nul.x", ok, device}, {"aux", ok, device}, {"PRN", ok, device},
    {"COM0", ok, device}, {"COM1", ok, device}, {"com9.tga", ok, device}, {"LPT0", ok, device}, {"lPt5 ", ok, device},
    {"con .x", ok, device}, {"COM\xB9", ok, device}, {"LPT\xB3", ok, device},
    {"a:b", ok, character}, {"why?", ok, character}, {"a|b", ok, character}, {"a<b>", ok, character},
    {"star*", ok, character}, {"say\"hi\"", ok, character},
    {"ok", ok, ok}, {"console", ok, ok}, {"COM10", ok, ok}, {"COM", ok, ok}, {"nul_", ok, ok},
    {".con", ok, ok}, {"x.", ok, ok}, {"x ", ok, ok}, {".", ok, ok}, {"..", ok, ok},
    {"link", ok, ok}, {"dangling", ok, ok},
};

// Both rule sets on every system: a run sees only its own system's. Windows
// also refuses the control characters 0x01 to 0x1F; 0x20 is a name's own.
TEST(Names, RefusedByTheRulesOfEachSystem) {
    for (const Case& c : kNameCases) {
        EXPECT_EQ(zeftil::check_output_name(c.name, zeftil::NameRules::posix), c.posix) << c.name;
        EXPECT_EQ(zeftil::check_output_name(c.name, zeftil::NameRules::windows), c.windows) << c.name;
    }
    const std::pair<std::string, zeftil::NameError> controls[] = {{"a\x01", character}, {"a\x1F", character}, {"a b", ok}};
    for (const auto& [name, windows] : controls) EXPECT_EQ(zeftil::check_output_name(name, zeftil::NameRules::windows), windows) << name;
}

// Messages show a name's control characters, 0x00 to 0x1F and 0x7F, as \xNN;
// the characters on the other side of each edge, 0x20, 0x7E and 0x80, as the
// file name has them.
TEST(Names, ControlCharactersEscapedInMessages) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string(1, '\0'), "\\x00"}, {"\x1F", "\\x1F"}, {" ", " "}, {"~", "~"}, {"\x7F", "\\x7F"},
        {"\x80", kWindows ? "\xE2\x82\xAC" : "\x80"}};  // Windows reads names as Windows-1252
    for (const auto& [name, shown] : cases) EXPECT_EQ(zeftil::printable(name), shown) << shown;
}

// Every name becomes a file in the current directory or is refused: path
// separators everywhere; on Windows also device names, which would send the
// data to a device, and characters Windows does not allow (':' would open an
// alternate data stream of another file). Elsewhere these are plain names.
TEST_F(EndToEnd, NamesBecomeFilesHereOrAreRefused) {
    // Run in work/ below the scratch directory, so anything written one level
    // up shows.
    const fs::path work = dir.path / "work";
    fs::create_directories(work / "sub");
    write_file(dir.path / "victim", {'v'});
    std::vector<std::string> files = {"in.gaf", "sub"};
    if (!kWindows) {  // making a symbolic link takes a privilege on Windows
        fs::create_symlink("../victim", work / "link.tga");  // replaced itself, never written through
        fs::create_symlink("../nowhere", work / "dangling.tga");
    }
    const gafbuild::Frame f = pattern(2, 2);
    std::vector<gafbuild::Entry> entries;
    std::string err;
    for (const Case& c : kNameCases) {
        entries.push_back({c.name, {f}, {}});
        const zeftil::NameError outcome = kWindows ? c.windows : c.posix;
        if (outcome == ok) files.push_back(c.name + ".tga");
        if (outcome != ok) err += "ERROR writing " + zeftil::name_text(c.name) + ".tga: entry name ";
        if (outcome == separator) err += "holds a path separator, so the file would land outside the current directory\n";
        if (outcome == device) err += "is a Windows device name, so the data would go to a device\n";
        if (outcome == character) err += "holds a character that Windows does not allow in file names\n";
    }
    write_file(work / "in.gaf", gafbuild::build_gaf(entries));

    EXPECT_EQ(run_zeftil({"in.gaf"}, work).said(), Said(1, "", err));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(list_dir(work), files);
    EXPECT_TRUE(list_dir(work / "sub").empty());
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"victim", "work"}));
    EXPECT_EQ(read_file(dir.path / "victim"), Bytes{'v'});
    EXPECT_FALSE(fs::exists("/zeftil-escape.tga"));
    for (const std::string& name : files) {
        if (!name.ends_with(".tga")) continue;
        EXPECT_FALSE(fs::is_symlink(work / name)) << name;
        EXPECT_EQ(read_file(work / name), image_of(OutputFormat::tga, f)) << name;
    }
}

// A folder no ANSI code page holds whole, and entry names that every Windows
// reads as Windows-1252 whatever its code page; under Wine this test runs
// again with code pages 932 and 1251 (tests/CMakeLists.txt). Elsewhere names and
// paths are bytes, used as they stand.
TEST_F(EndToEnd, PathsAndNamesWhateverTheCodePage) {
    if (const char* code_page = std::getenv("ZEFTIL_CODE_PAGE")) {
        ASSERT_EQ(active_code_page(), std::stoul(code_page));
    }
    const std::u8string folder = u8"Игры 게임 游戏 🎮";
    const std::string typed(folder.begin(), folder.end());  // as the user types it, in UTF-8
    // Stored names, and the UTF-8 of the names Windows gives their files. The
    // first is refused: its message shows the name as its file would be named.
    const std::pair<std::string, std::string> names[] = {
        {"\xE9/", "\xC3\xA9/"}, {"caf\xE9", "caf\xC3\xA9"}, {"\x80\x9F", "\xE2\x82\xAC\xC5\xB8"}, {"plain", "plain"}};
    std::vector<gafbuild::Entry> entries;
    for (const auto& name : names) entries.push_back({name.first, {kGun}, {}});
    archive(entries);
    fs::create_directory(dir.path / folder);
    fs::rename(dir.path / "in.gaf", dir.path / folder / "in.gaf");

    EXPECT_EQ(run({typed + "/in.gaf"}).said(),
              Said(1, "", "ERROR writing " + (kWindows ? names[0].second : names[0].first) +
                              ".tga: entry name holds a path separator, so the file would land outside the current directory\n"));
    std::vector<std::string> files = {typed};
    for (const auto& [stored, on_windows] : std::span(names).subspan(1)) {
        files.push_back((kWindows ? on_windows : stored) + ".tga");
        EXPECT_EQ(read_file(dir.path / std::u8string(files.back().begin(), files.back().end())),
                  image_of(OutputFormat::tga, kGun));
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(list_dir(dir.path), files);

    EXPECT_EQ(run({"-b", typed + "/missing.gaf"}).said(), Said(255, "", "ERROR reading " + typed + "/missing.gaf\n\n"));
}

// Entries that cannot be read or written are skipped, each with its message,
// and the rest written. The last entry's pixels lie 40 MiB in, past a hole:
// the archive is not read into memory for a rename that a directory refused.
TEST_F(EndToEnd, BadEntriesAreSkippedAndTheRestWritten) {
    const gafbuild::Frame zeros = frame(5, 1, {0, 0, 0, 0, 0});
    archive({{"ok1", {kGun}, {}}, {"", {kWall}, {}}, {"/abs\x7F\n", {kGun}, {}}, {"empty", {frame(0, 3, {})}, {}},
             {"dir", {kGun}, {}}, {"ok2", {zeros}, {}}});
    Bytes bytes = file("in.gaf");
    const auto pixels_at = [&bytes](std::size_t i) {  // where frame 0 of entry i names its pixels
        const std::uint32_t entry_at = zeftil::get_u32(bytes, zeftil::kOffsetTableAt + 4 * i);
        return zeftil::get_u32(bytes, entry_at + zeftil::kFrameOffsetAt) + zeftil::kPixelOffsetAt;
    };
    zeftil::put_u32(bytes, pixels_at(1), (40 << 20) + 1);  // past the end of the file
    zeftil::put_u32(bytes, pixels_at(5), 40 << 20);
    write_file(dir.path / "in.gaf", bytes);
    fs::resize_file(dir.path / "in.gaf", (40 << 20) + 5);
    fs::create_directory(dir.path / "dir.bmp");

    const RunResult r = run({"-b", "in.gaf"});
    EXPECT_EQ(r.said(), Said(1, "",
                             "ERROR reading in.gaf: entry 1 \"\": pixel data lies outside the file\n"
                             "ERROR writing /abs\\x7F\\x0A.bmp: entry name holds a path separator, so the file would land "
                             "outside the current directory\n"
                             "ERROR writing dir.bmp: cannot replace the file: Is a directory\n"));
    EXPECT_LT(r.peak_kib, kMemoryBoundKib);
    EXPECT_TRUE(fs::is_directory(dir.path / "dir.bmp"));
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"dir.bmp", "empty.bmp", "in.gaf", "ok1.bmp", "ok2.bmp"}));
    EXPECT_EQ(file("ok1.bmp"), image_of(OutputFormat::bmp, kGun));
    EXPECT_EQ(file("empty.bmp"), image_of(OutputFormat::bmp, frame(0, 3, {})));
    EXPECT_EQ(file("ok2.bmp"), image_of(OutputFormat::bmp, zeros));
}

// An entry of no frames is stored as the game stores it: its 40-byte header
// alone, the next entry right behind it, the last one ending the file. It
// gives no file and no message; whatever follows its 40 bytes is not its own.
// The archive is named as its first entry's TGA file: the entries after the
// one that replaces it still come from its own bytes (on Linux through the
// open file; on Windows, which will not replace an open file, from memory).
TEST_F(EndToEnd, EntriesWithNoFramesGiveNoFile) {
    archive({{"ARMLAB", {kGun}, {}}, {"ARMCHEM", {}, {}}, {"ARMFARK", {}, -1}, {"ARMAAP", {kWall}, {}},
             {"ICESCAR", {}, -32768}}, "ARMLAB.tga");
    const Bytes bytes = file("ARMLAB.tga");
    const auto entry_at = [&](std::size_t i) { return zeftil::get_u32(bytes, zeftil::kOffsetTableAt + 4 * i); };
    ASSERT_EQ(entry_at(2) - entry_at(1), 40u);
    ASSERT_EQ(entry_at(3) - entry_at(2), 40u);
    ASSERT_EQ(bytes.size() - entry_at(4), 40u);
    for (OutputFormat format : {OutputFormat::bmp, OutputFormat::tga}) {
        EXPECT_EQ(run(args_for(format, "ARMLAB.tga")).said(), Said(0, "", ""));
        EXPECT_EQ(file("ARMLAB" + extension(format)), image_of(format, kGun));
        EXPECT_EQ(file("ARMAAP" + extension(format)), image_of(format, kWall));
    }
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"ARMAAP.bmp", "ARMAAP.tga", "ARMLAB.bmp", "ARMLAB.tga"}));

    // A count of 1 needs frame 0's slot behind the 40 bytes; a header cut
    // short of 40 bytes has no name to show.
    archive({{"X", {}, {}}, {"CUT", {}, 1}}, "cut.gaf");
    Bytes cut = file("cut.gaf");
    zeftil::put_u32(cut, zeftil::kOffsetTableAt, static_cast<std::uint32_t>(cut.size() - 39));
    write_file(dir.path / "cut.gaf", cut);
    EXPECT_EQ(run({"cut.gaf"}).said(), Said(1, "",
                                           "ERROR reading cut.gaf: entry 0: 40-byte entry header lies outside the file\n"
                                           "ERROR reading cut.gaf: entry 1 \"CUT\": 48-byte entry header lies outside the file\n"));
    EXPECT_EQ(list_dir(dir.path).size(), 5u);
}

}  // namespace
