// What only the Windows implementation of the platform has: command-line
// quoting, UTF-16 at the system boundary, NTSTATUS exit codes, handle lists and
// job objects. The contract every system shares is in spawn_test.cpp; the
// child is test_child.exe, next to this program.

#ifndef _WIN32
#error "windows_platform_test.cpp tests the Windows implementation only."
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/path.h"
#include "platform/child_process.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/network.h"
#include "platform/run_to_end.h"
#include "platform/this_process.h"
#include "platform/windows/command_line.h"
#include "platform/windows/environment_block.h"
#include "platform/windows/error_text.h"
#include "platform/windows/exit_status.h"
#include "platform/windows/handle.h"
#include "platform/windows/text.h"
#include "platform/windows/win32.h"
#include "test_child.h"

#include <shellapi.h>

namespace velmora::platform {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using windows::narrow;
using windows::ScopedHandle;
using windows::systemErrorText;
using windows::widen;
using testing::splitAtNul;
using testing::statusText;

// --- Helpers -------------------------------------------------------------------

HANDLE handleOf(const File& file) { return reinterpret_cast<HANDLE>(file.nativeHandle()); }

File fileOf(HANDLE handle, std::string name) {
  return File(reinterpret_cast<std::intptr_t>(handle), std::move(name));
}

std::string childPath() { return testing::testChildPath(); }

SpawnOptions childOptions(std::vector<std::string> args) {
  return testing::testChildOptions(std::move(args));
}

// A child that blocks reading its standard input until `input.writeEnd` closes,
// then exits with status 7.
struct BlockedChild {
  // Declared before `process`, so it is destroyed after it: when a test returns early, the Process
  // goes first and takes the child with it, while the child's stdin is still open.
  Pipe input;
  std::unique_ptr<Process> process;
};

// Fills a struct of the caller's instead of returning one, because ASSERT needs a void function. A
// failed ASSERT leaves just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
// stop as well.
void startBlockedChild(BlockedChild& child) {
  auto input = createPipe();
  ASSERT_TRUE(input.has_value());
  child.input = std::move(*input);
  SpawnOptions options = childOptions({"block"});
  // Points into the caller's struct, hence the move of the pipe into `child.input` above: the
  // address has to be that of the pipe's final place.
  options.stdio.input = &child.input.readEnd;
  auto process = spawn(options);
  ASSERT_TRUE(process.has_value()) << process.error().message();
  child.process = std::move(*process);
}

// A pipe whose buffer holds everything a child here writes, so that a test can
// wait for the child before it reads.
Pipe roomyPipe() {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  // Asks for 1 << 20 = 1048576 bytes. With a small buffer a child could block in its write while
  // the test blocks in wait(), and neither would go on. The null attributes make both ends
  // non-inheritable.
  EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 20));
  return Pipe{fileOf(readEnd, "|0"), fileOf(writeEnd, "|1")};
}

// Everything left in a pipe whose writers should all be gone. Fails (instead of
// blocking) when a write end is still open anywhere, such as a handle that
// spawn() leaked into this process or into a child.
std::string drainClosedPipe(File& readEnd) {
  std::string out;
  for (;;) {
    DWORD available = 0;
    // Peeking returns at once where a read would wait. As long as bytes are left it succeeds even
    // without a writer; ERROR_BROKEN_PIPE comes once the pipe is empty and the last write end is
    // closed, which is the expected way out. For "outerr" that means one round with 6 bytes
    // available, then the broken pipe.
    if (!PeekNamedPipe(handleOf(readEnd), nullptr, 0, nullptr, &available, nullptr)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
      return out;
    }
    // An empty pipe that can still be peeked has a writer somewhere, so the read below would
    // block.
    if (available == 0) {
      ADD_FAILURE() << "a write end of the pipe is still open";
      return out;
    }
    // Sized to what is already there, so the read has data waiting for it. It may still return
    // less, and then just `*got` bytes are kept and the loop peeks again.
    std::string chunk(available, '\0');
    auto got = readEnd.read(chunk);
    if (!got) {
      ADD_FAILURE() << got.error().message();
      return out;
    }
    out.append(chunk, 0, *got);
  }
}

// One line up to and including its line feed. The stream ending first is a
// failure.
std::string readLine(File& file) {
  // Works while the writer is still running, unlike drainClosedPipe, and blocks until the line is
  // complete. Reading one byte at a time leaves whatever follows the line feed in the pipe.
  std::string line;
  char c = 0;
  while (!line.ends_with('\n')) {
    auto got = file.read(std::span(&c, 1));
    if (!got || *got == 0) {
      ADD_FAILURE() << "the stream ended after \"" << line << "\"";
      return line;
    }
    line += c;
  }
  return line;
}

// A spawn that failed is reported in `status` too, with `output` empty, so a test comparing the
// status text sees the reason.
struct Finished {
  Result<void> status;
  std::string output;
};

// The child run to its end, with the variables set on top of ours.
Finished runChild(std::vector<std::string> args,
                  std::vector<std::pair<std::string, std::string>> environment = {}) {
  RunCommand command = testing::testChildCommand(std::move(args));
  command.environment = std::move(environment);
  auto run = runToEnd(command);
  if (!run) {
    return {std::unexpected(run.error()), ""};
  }
  return {run->exit, run->output};
}

// Depth first, because RemoveDirectoryW takes empty directories only. Failures are ignored, which
// lets the TempDir constructor call this for a path that normally does not exist.
void removeTree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      // The search lists the directory itself and its parent too; following them would recurse
      // without end and climb out of the tree.
      if (name == L"." || name == L"..") {
        continue;
      }
      const std::wstring child = path + L"\\" + name;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        removeTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &entry));
    // An open search handle keeps the directory in use, so it is closed before RemoveDirectoryW.
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

// A fresh directory under %TEMP%, removed with its content afterwards.
class TempDir {
 public:
  // The process id keeps parallel runs apart and the test name keeps tests of one run apart, so a
  // test can have one TempDir at a time: a second would remove the first one's content. It must be
  // created inside a running test, since current_test_info() is null elsewhere.
  TempDir() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // GetTempPathW ends its result with a backslash, so the directory name follows directly.
    path_ = narrow(std::wstring_view(buffer, length)) + "velmora-winplat-" +
            std::to_string(GetCurrentProcessId()) + "-" + test->name();
    // Clears what an aborted earlier run with the same process id left behind; CreateDirectoryW
    // would fail on it.
    removeTree(widen(path_));
    EXPECT_TRUE(CreateDirectoryW(widen(path_).c_str(), nullptr));
  }
  // Tests declare their TempDir before the files they open in it, so those files are closed by the
  // time this runs. An open file could keep the tree from being removed.
  ~TempDir() { removeTree(widen(path_)); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string operator/(std::string_view name) const { return path_ + "\\" + std::string(name); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets a standard handle for the scope and puts the old one back.
class StdHandleOverride {
 public:
  // The old handle is read in the initializer list, before the body replaces it. Neither handle is
  // owned: the new one has to stay open as long as code may use the standard handle, so overrides
  // are declared after the pipe they point to.
  StdHandleOverride(DWORD which, HANDLE handle) : which_(which), saved_(GetStdHandle(which)) {
    SetStdHandle(which, handle);
  }
  ~StdHandleOverride() { SetStdHandle(which_, saved_); }
  StdHandleOverride(const StdHandleOverride&) = delete;
  StdHandleOverride& operator=(const StdHandleOverride&) = delete;

 private:
  DWORD which_;
  HANDLE saved_;
};

bool isInheritable(HANDLE handle) {
  DWORD flags = 0;
  // Without this check an invalid handle would leave `flags` at 0 and pass for a handle that is
  // not inheritable.
  EXPECT_TRUE(GetHandleInformation(handle, &flags));
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

// --- Command lines -------------------------------------------------------------

const std::vector<std::vector<std::wstring>> kArgumentLists = {
    {L"plain"},
    {L""},
    {L"two words"},
    {L"tab\there"},
    {L"quote\"inside"},
    {L"\"quoted\""},
    {L"trailing\\"},
    {L"with space\\"},
    {L"C:\\Program Files\\Tor\\"},
    {L"back\\\\\"quote"},
    {L"a\\\\b c"},
    {L"\\\\server\\share\\"},
    {L"\\"},
    {L"\\\""},
    {L" "},
    {L"\"\""},
    {L"ends with quote\""},
    {L"Grüße 日本 \U0001F600"},
    {L"a", L"", L"b"},
    {L"\"", L"\\", L"\t"},
    {L"--DataDirectory", L"C:\\Users\\Zoë\\Tor Data\\"},
};

// Checks the quoting against the system's own parser. Whole lists are tried, because a mistake in
// one argument can swallow or split its neighbours: an unquoted empty string in {a, "", b} would
// vanish and leave two arguments.
TEST(WindowsCommandLine, RoundTripsThroughCommandLineToArgvW) {
  const std::wstring program = L"C:\\Program Files\\Velmora\\tor.exe";
  for (const auto& args : kArgumentLists) {
    const std::wstring commandLine = windows::buildCommandLine(program, args);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(commandLine.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    // Copies the strings out first: LocalFree releases the pointer array and the text it points to
    // together.
    std::vector<std::wstring> parsed(argv, argv + argc);
    LocalFree(argv);
    std::vector<std::wstring> expected{program};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(parsed, expected) << narrow(commandLine);
  }
}

TEST(WindowsCommandLine, QuotesOnlyWhenNeededAndDoublesOnlyBeforeQuotes) {
  // Backslashes are literal unless a quote follows, so `trailing\` stays as it is. In `a b\` the
  // closing quote follows, and the backslash is doubled to keep that quote a delimiter. In `a\"b`
  // the one backslash becomes two and the quote gets one of its own, three in a row.
  constexpr std::pair<std::wstring_view, std::wstring_view> kCases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"a\tb", L"\"a\tb\""},
      {L"a\\b", L"a\\b"},
      {L"trailing\\", L"trailing\\"},
      {L"a\\b c", L"\"a\\b c\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"a b\\", L"\"a b\\\\\""},
      {L"a b\\\\", L"\"a b\\\\\\\\\""},
  };
  for (const auto& [argument, quoted] : kCases) {
    const std::vector<std::wstring> args{std::wstring(argument)};
    // The program is quoted even when it has no space, here as "p"; the arguments are quoted when
    // they need it.
    EXPECT_EQ(windows::buildCommandLine(L"p", args), L"\"p\" " + std::wstring(quoted))
        << narrow(argument);
  }
}

// --- Text at the boundary ------------------------------------------------------

TEST(WindowsText, ConvertsBetweenUtf8AndUtf16) {
  // The last pair needs its sv suffixes: a view made from a plain literal would end at the NUL,
  // and the test would no longer show that text after it is converted.
  constexpr std::pair<std::string_view, std::wstring_view> kCases[] = {
      {"", L""},
      {"ascii", L"ascii"},
      {"Grüße", L"Grüße"},
      {"日本語", L"日本語"},
      {"\xF0\x9F\x98\x80", L"\U0001F600"},  // a surrogate pair in UTF-16
      {"nul\0inside"sv, L"nul\0inside"sv},
  };
  for (const auto& [utf8, utf16] : kCases) {
    EXPECT_EQ(widen(utf8), utf16) << utf8;
    EXPECT_EQ(narrow(utf16), utf8) << utf8;
  }
}

TEST(WindowsText, ReplacesMalformedInputWithReplacementCharacter) {
  // The literal is in two pieces because "\xFFb" would be read as one longer hex escape. The
  // invalid byte becomes one U+FFFD and its neighbours stay.
  EXPECT_EQ(widen("a\xFF"
                  "b"),
            L"a\uFFFDb");
  // A high surrogate with no low one after it has no UTF-8 form. EF BF BD is U+FFFD in UTF-8, the
  // same replacement as in the other direction.
  EXPECT_EQ(narrow(std::wstring{L'a', wchar_t{0xD800}, L'b'}),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(WindowsText, EnvironmentValueIsUtf8) {
  const std::wstring name = L"VELMORA_WINPLAT_Ä";
  ASSERT_TRUE(SetEnvironmentVariableW(name.c_str(), L"Grüße 日本 \U0001F600"));
  EXPECT_EQ(environmentValue("VELMORA_WINPLAT_Ä"), "Grüße 日本 \xF0\x9F\x98\x80");
  // An empty string defines the variable with an empty value, while the null pointer below removes
  // it. environmentValue() gives "" for both, so a caller cannot tell them apart. The removal also
  // cleans up after the test.
  ASSERT_TRUE(SetEnvironmentVariableW(name.c_str(), L""));
  EXPECT_EQ(environmentValue("VELMORA_WINPLAT_Ä"), "");
  ASSERT_TRUE(SetEnvironmentVariableW(name.c_str(), nullptr));
  EXPECT_EQ(environmentValue("VELMORA_WINPLAT_Ä"), "");
}

// The text is put at the end of messages such as "open <path>: <reason>", which a line break from
// the system would tear apart. The fallback shows the code in decimal: 0x2000ABCD is 536870912 +
// 43981 = 536914893.
TEST(WindowsText, ErrorTextHasNoTrailingLineBreak) {
  const std::string text = systemErrorText(ERROR_FILE_NOT_FOUND);
  // back() on an empty string is undefined, so the test stops here if there is no text.
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  // A code with the customer bit set has no system text.
  EXPECT_EQ(systemErrorText(0x2000ABCD), "system error 536914893");
}

// --- Exit status -----------------------------------------------------------------

TEST(WindowsExitStatus, DecimalBelow65536AndHexFromThereOn) {
  // 65535 and 65536 = 0x10000 sit on either side of the switch to hexadecimal. The hex form is
  // lower case without leading zeros, which keeps NTSTATUS values recognizable.
  constexpr std::pair<DWORD, std::string_view> kCases[] = {
      {0, "success"},
      {1, "exit status 1"},
      {259, "exit status 259"},
      {65535, "exit status 65535"},
      {65536, "exit status 0x10000"},
      {0xC0000005, "exit status 0xc0000005"},
      {0xFFFFFFFF, "exit status 0xffffffff"},
  };
  for (const auto& [code, text] : kCases) {
    EXPECT_EQ(statusText(windows::exitStatusResult(code)), text) << code;
  }
}

// --- Environment blocks ----------------------------------------------------------

TEST(WindowsEnvironmentBlock, OverridesReplaceIgnoringCaseAndTheBlockIsSorted) {
  // In the first case PATH replaces Path, taking the override's spelling as well as its value, and
  // the result is sorted ignoring case: A, b, c, PATH. The entry "=C:=C:\dir" has a name that
  // itself starts with an equals sign and must come through whole. An empty override value leaves
  // "x=" in the block; it does not remove the variable.
  struct Case {
    std::wstring_view current;
    std::vector<windows::EnvironmentOverride> overrides;
    std::wstring_view block;
  };
  const Case kCases[] = {
      {L"=C:=C:\\dir\0Path=C:\\bin\0b=2\0A=1\0\0"sv,
       {{L"PATH", L"D:\\tools"}, {L"c", L"3"}},
       L"=C:=C:\\dir\0A=1\0b=2\0c=3\0PATH=D:\\tools\0\0"sv},
      {L"X=1\0\0"sv, {{L"x", L""}}, L"x=\0\0"sv},
      {L"\0\0"sv, {}, L"\0\0"sv},
      {L"\0\0"sv, {{L"Ä", L"ü"}}, L"Ä=ü\0\0"sv},
  };
  for (const Case& c : kCases) {
    // `current` goes in as a bare pointer, so its end is found by the two NULs that close it. The
    // expected views include their closing NULs, so the comparison covers the terminator too, also
    // for an empty block.
    EXPECT_EQ(windows::buildEnvironmentBlock(c.current.data(), c.overrides), c.block)
        << narrow(c.block);
  }
}

// --- Files and pipes --------------------------------------------------------------

constexpr std::string_view kBinary = "\n\x1a\r\n\0\xff\r line\r\n\x1a"sv;

// kBinary has line feeds, CR LF pairs, a NUL and 0x1A, bytes that a text-mode stream would
// translate or take for the end of the input.
TEST(WindowsFile, PipesCarryBytesUnchangedAndEndAfterTheWriterCloses) {
  auto pipe = createPipe();
  ASSERT_TRUE(pipe.has_value()) << pipe.error().message();
  ASSERT_TRUE(pipe->writeEnd.writeAll(kBinary).has_value());
  pipe->writeEnd.close();
  EXPECT_EQ(drainClosedPipe(pipe->readEnd), kBinary);
  // The drain has met the broken pipe already. Reading once more shows that File reports this as
  // an ordinary end, zero bytes and no error, which is what read loops rely on to stop.
  char buffer[4];
  auto got = pipe->readEnd.read(buffer);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, 0u);
}

TEST(WindowsFile, PipeEndsAndCreatedFilesAreNotInheritable) {
  TempDir dir;
  auto pipe = createPipe();
  ASSERT_TRUE(pipe.has_value());
  auto file = createTruncated(dir / "file");
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE(isInheritable(handleOf(pipe->readEnd)));
  EXPECT_FALSE(isInheritable(handleOf(pipe->writeEnd)));
  EXPECT_FALSE(isInheritable(handleOf(*file)));
}

TEST(WindowsFile, WritingToAPipeWithoutReaderFailsWithTheSystemReason) {
  auto pipe = createPipe();
  ASSERT_TRUE(pipe.has_value());
  // With the last read end gone a write cannot succeed. The system may give either of two codes
  // for this, so both texts are accepted below.
  pipe->readEnd.close();
  auto written = pipe->writeEnd.writeAll("x");
  ASSERT_FALSE(written.has_value());
  const std::string message = written.error().message();
  EXPECT_TRUE(message == "write |1: " + systemErrorText(ERROR_NO_DATA) ||
              message == "write |1: " + systemErrorText(ERROR_BROKEN_PIPE))
      << message;
}

TEST(WindowsFile, FilesKeepBinaryContentAndAreTruncated) {
  TempDir dir;
  const std::string path = dir / "Grüße.bin";
  {
    // The inner scopes close the file before it is opened again and before it is read back. The
    // name with non-ASCII letters also takes the path through the UTF-16 conversion.
    auto file = createTruncated(path);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    ASSERT_TRUE(file->writeAll(std::string(100000, 'x')).has_value());
  }
  {
    auto file = createTruncated(path);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    ASSERT_TRUE(file->writeAll(kBinary).has_value());
  }
  // Bounded by the new length: the 100000 bytes before are gone.
  auto content = readSmallFile(path, kBinary.size(), FinalLink::refuse);
  ASSERT_TRUE(content.has_value()) << content.error().message();
  EXPECT_EQ(*content, kBinary);
}

// A pipe whose server never writes would hold a reader for ever, a device
// never ends: only an ordinary disk file is read.
TEST(WindowsFile, ReadSmallFileReadsOnlyOrdinaryDiskFiles) {
  TempDir dir;
  const std::string file = dir / "manifest.json";
  // The temporary File closes at the end of this statement, so the file is complete and no longer
  // open when it is read.
  ASSERT_TRUE(createTruncated(file).value().writeAll("{}").has_value());
  const std::string pipe =
      "\\\\.\\pipe\\velmora-small-file-" + std::to_string(GetCurrentProcessId());
  for (const FinalLink link : {FinalLink::refuse, FinalLink::follow}) {
    // The pipe allows a single instance, so the server has to close at the end of each round;
    // otherwise creating it for the second FinalLink value would fail.
    const ScopedHandle server(CreateNamedPipeW(widen(pipe).c_str(), PIPE_ACCESS_OUTBOUND,
                                               PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr));
    ASSERT_TRUE(server.isValid()) << systemErrorText(GetLastError());
    for (const std::string& path : {pipe, std::string("NUL")}) {
      auto read = readSmallFile(path, 4096, link);
      ASSERT_FALSE(read.has_value()) << path;
      EXPECT_EQ(read.error().message(), "open " + path + ": not a regular file");
    }
    // The limit is inclusive: the two bytes of "{}" pass with a limit of 2 and are refused with 1,
    // whole rather than cut short.
    EXPECT_EQ(readSmallFile(file, 2, link).value_or("failed"), "{}");
    EXPECT_EQ(readSmallFile(file, 1, link).error().message(),
              "read " + file + ": larger than 1 bytes");
  }
}

TEST(WindowsFile, ReadSmallFileFollowsAFinalLinkOnlyWhenAsked) {
  TempDir dir;
  const std::string file = dir / "manifest.json";
  ASSERT_TRUE(createTruncated(file).value().writeAll("{}").has_value());
  const std::string linked = dir / "linked.json";
  // Creating a symbolic link takes a privilege that many accounts lack, so a refusal skips the
  // test instead of failing it. The TempDir is still removed, since skipping just returns.
  if (!CreateSymbolicLinkW(widen(linked).c_str(), widen(file).c_str(), 0)) {
    GTEST_SKIP() << "no symbolic links here: " << systemErrorText(GetLastError());
  }
  // Wine 8 makes the link but cannot open it, followed or not.
  if (GetFileAttributesW(widen(linked).c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "symbolic links cannot be opened here: " << systemErrorText(GetLastError());
  }
  EXPECT_EQ(readSmallFile(linked, 2, FinalLink::follow).value_or("failed"), "{}");
  EXPECT_EQ(readSmallFile(linked, 2, FinalLink::refuse).error().message(),
            "open " + linked + ": not a regular file");
}

TEST(WindowsFile, MissingPathsGiveTheSystemReason) {
  TempDir dir;
  const std::string missing = dir / "missing";
  // System texts depend on the language of the installation, so the expected reason is built from
  // the error code, not written out.
  const std::string reason = systemErrorText(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(readSmallFile(missing, 1, FinalLink::refuse).error().message(),
            "open " + missing + ": " + reason);
  EXPECT_FALSE(pathExists(missing));
  EXPECT_TRUE(pathExists(dir.path()));
}

TEST(WindowsFile, MakeDirectoriesCreatesParentsAndAcceptsExistingOnes) {
  TempDir dir;
  // Mixes both separators and ends in one, yet has to create exactly three levels. The check below
  // uses the plain spelling of the same path.
  const std::string nested = dir / "Zoë\\日本/deep\\";
  ASSERT_EQ(statusText(makeDirectories(nested)), "success");
  EXPECT_TRUE(pathExists(dir / "Zoë\\日本\\deep"));
  EXPECT_EQ(statusText(makeDirectories(nested)), "success");
  EXPECT_EQ(statusText(makeDirectories(dir.path())), "success");

  ASSERT_TRUE(createTruncated(dir / "file").has_value());
  // The error names the parent that is in the way, `file`, and not the full path asked for:
  // creation goes from the top down and stops where a component exists but is no directory.
  EXPECT_EQ(statusText(makeDirectories(dir / "file\\below")),
            "mkdir " + (dir / "file") + ": " + systemErrorText(ERROR_ALREADY_EXISTS));
}

// A process can be started without standard handles. Reading then looks like an empty input, while
// writing fails, so that output is not lost unnoticed.
TEST(WindowsFile, MissingStandardHandlesReadAsEndedAndRefuseWrites) {
  const StdHandleOverride input(STD_INPUT_HANDLE, nullptr);
  const StdHandleOverride output(STD_OUTPUT_HANDLE, nullptr);
  char buffer[16];
  auto got = StandardStream::input().read(buffer);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 0u);
  EXPECT_EQ(statusText(StandardStream::output().writeAll("x")),
            "write stdout: file already closed");
}

// A standard handle inherited as a value that is no handle here would name
// the next handle opened, the log: it is dropped before anything is opened.
TEST(WindowsFile, AStaleStandardHandleNeverNamesAFileOfOurs) {
  TempDir dir;
  HANDLE stale = nullptr;
  {
    auto probe = createTruncated(dir / "probe");
    ASSERT_TRUE(probe.has_value());
    // The scope ends here and closes the file, so `stale` is now just a number that the system may
    // give to the next handle opened.
    stale = handleOf(*probe);
  }
  const StdHandleOverride output(STD_OUTPUT_HANDLE, stale);
  // Must run before the log is opened. Afterwards the stale value could be the log's own handle,
  // and nothing could tell the two apart. The override still restores the real stdout at the end,
  // because it saved that before this call.
  prepareProcess();
  auto log = createTruncated(dir / "log");
  ASSERT_TRUE(log.has_value());
  EXPECT_FALSE(StandardStream::output().isOpen());
  EXPECT_EQ(statusText(StandardStream::output().writeAll("frame")),
            "write stdout: file already closed");
  log->close();
  // A limit of 0 accepts an empty file alone, so one byte of "frame" landing in the log would
  // already fail the read.
  auto content = readSmallFile(dir / "log", 0, FinalLink::refuse);
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(*content, "");
}

TEST(WindowsFile, StandardStreamsAreBorrowed) {
  auto pipe = createPipe();
  ASSERT_TRUE(pipe.has_value());
  const StdHandleOverride error(STD_ERROR_HANDLE, handleOf(pipe->writeEnd));
  {
    StandardStream borrowed = StandardStream::error();
    ASSERT_TRUE(borrowed.writeAll("a").has_value());
  }
  // Querying a closed handle fails, so success shows that destroying the StandardStream above left
  // the pipe's write end open.
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(handleOf(pipe->writeEnd), &flags));
}

// --- Child processes -------------------------------------------------------------

TEST(WindowsSpawn, OnlyTheGivenHandlesAreInherited) {
  // An inheritable pipe that is not handed over, the mistake the handle list
  // guards against: without the list the child would hold its write end.
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  // TRUE makes both ends inheritable. They have to be open when the child starts, or there would
  // be nothing for it to inherit by mistake.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
  File bystander = fileOf(readEnd, "bystander");
  File bystanderWriter = fileOf(writeEnd, "bystander writer");

  BlockedChild blocked;
  ASSERT_NO_FATAL_FAILURE(startBlockedChild(blocked));

  // The child blocks on its stdin, so it is alive while the bystander's last
  // write end outside it closes.
  bystanderWriter.close();
  EXPECT_EQ(drainClosedPipe(bystander), "");

  // Status 7 confirms that the child was alive and blocked during the drain above. Had it ended
  // earlier, its handles would have been closed and the drain would have proved nothing.
  blocked.input.writeEnd.close();
  EXPECT_EQ(statusText(blocked.process->wait()), "exit status 7");
}

// NTSTATUS codes read as such.
TEST(WindowsSpawn, ExitStatusFrom65536IsHex) {
  const Finished finished = runChild({"exit", "0xc0000005"});
  EXPECT_EQ(statusText(finished.status), "exit status 0xc0000005");
}

TEST(WindowsSpawn, TerminatingAnEndedChildIsNoError) {
  BlockedChild blocked;
  ASSERT_NO_FATAL_FAILURE(startBlockedChild(blocked));
  EXPECT_EQ(statusText(blocked.process->terminate()), "success");
  EXPECT_EQ(statusText(blocked.process->wait()), "exit status 1");
  // Once ended, terminating again is no error, and reaches no other process.
  EXPECT_EQ(statusText(blocked.process->terminate()), "success");
}

TEST(WindowsSpawn, EnvironmentOverridesReplaceIgnoringCase) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_WINPLAT_CASE", L"old"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_WINPLAT_KEEP", L"kept"));

  const Finished inherited = runChild({"env"});
  const std::vector<std::string> before = splitAtNul(inherited.output);
  EXPECT_EQ(std::count(before.begin(), before.end(), "VELMORA_WINPLAT_CASE=old"), 1);

  const Finished finished =
      runChild({"env"}, {{"velmora_winplat_case", "new"}, {"VELMORA_WINPLAT_NEW", "Grüße"}});
  EXPECT_EQ(statusText(finished.status), "success");
  const std::vector<std::string> entries = splitAtNul(finished.output);
  std::vector<std::string> ours;
  for (const std::string& entry : entries) {
    if (CompareStringOrdinal(widen(entry).c_str(), 15, L"VELMORA_WINPLAT", 15, TRUE) ==
        CSTR_EQUAL) {
      ours.push_back(entry);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"velmora_winplat_case=new", "VELMORA_WINPLAT_KEEP=kept",
                                            "VELMORA_WINPLAT_NEW=Grüße"}));

  SetEnvironmentVariableW(L"VELMORA_WINPLAT_CASE", nullptr);
  SetEnvironmentVariableW(L"VELMORA_WINPLAT_KEEP", nullptr);
}

TEST(WindowsSpawn, HiddenChildHasNoConsoleAndHidesItsWindow) {
  Pipe out = roomyPipe();
  SpawnOptions options = childOptions({"window"});
  options.hidden = true;
  options.stdio.output = &out.writeEnd;
  auto process = spawn(options);
  ASSERT_TRUE(process.has_value()) << process.error().message();
  out.writeEnd.close();
  EXPECT_EQ(statusText((*process)->wait()), "success");
  // Read up to the line feed, not to the end: Wine gives a console program
  // without a console window a conhost.exe that inherits the child's output
  // handle and ends only a moment after the child.
  EXPECT_EQ(readLine(out.readEnd), "console=0 showwindow=" + std::to_string(SW_HIDE) + "\n");

  const Finished shown = runChild({"window"});
  EXPECT_TRUE(shown.output.ends_with(" showwindow=none\n")) << shown.output;
}

TEST(WindowsSpawn, MissingProgramGivesTheSystemReason) {
  TempDir dir;
  SpawnOptions options;
  // The failure comes from spawn() itself, so there is no process to wait for and no exit status
  // to interpret.
  options.program = dir / "missing.exe";
  auto process = spawn(options);
  ASSERT_FALSE(process.has_value());
  EXPECT_EQ(process.error().message(),
            "CreateProcess " + options.program + ": " + systemErrorText(ERROR_FILE_NOT_FOUND));
}

TEST(WindowsSpawn, RefusesWhatTheSystemCannotCarry) {
  // A default-constructed File holds no open handle, so duplicating it for the child fails.
  const File closed;
  SpawnOptions closedInput = childOptions({"copy"});
  closedInput.stdio.input = &closed;
  // The s suffix keeps the NUL and the "b" after it. A command line ends at its first NUL, so the
  // child would otherwise get a shortened argument.
  SpawnOptions nulInArgument = childOptions({"args", "a\0b"s});
  SpawnOptions equalsInName = childOptions({"env"});
  // In the block this would read "A=B=c", which is the variable A with the value "B=c", so the
  // name is refused.
  equalsInName.environment = {{"A=B", "c"}};
  const std::string context = "CreateProcess " + childPath() + ": ";
  const std::pair<const SpawnOptions*, std::string> kCases[] = {
      {&closedInput, "DuplicateHandle: " + systemErrorText(ERROR_INVALID_HANDLE)},
      {&nulInArgument, "a NUL character in the program, an argument or the environment"},
      {&equalsInName, "invalid environment variable name \"A=B\""},
  };
  for (const auto& [options, reason] : kCases) {
    auto process = spawn(*options);
    ASSERT_FALSE(process.has_value());
    EXPECT_EQ(process.error().message(), context + reason);
  }
}

// --- The child ends with its owner ----------------------------------------------

// The exit code of a process this test opened itself, after it has ended.
DWORD exitCodeAfterEnd(HANDLE process) {
  // Waiting first matters because the code is not final while the process runs. The caller's open
  // handle keeps the process object, and with it the exit code, available after the end, even when
  // the Process that started it is gone.
  EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process, &code));
  return code;
}

// Asks for the two rights exitCodeAfterEnd needs, waiting and querying. Call it while the process
// is known to run: an open handle keeps the id from being reused, but an id looked up too late may
// belong to another process. The caller checks isValid().
ScopedHandle openProcess(std::int64_t pid) {
  return ScopedHandle(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
}

// A "block" child exits 7 once its stdin ends; killed first, it cannot.
constexpr DWORD kEndedOnItsOwn = 7;

TEST(WindowsJob, DestroyingTheProcessEndsTheChild) {
  BlockedChild blocked;
  ASSERT_NO_FATAL_FAILURE(startBlockedChild(blocked));
  const ScopedHandle child = openProcess(blocked.process->pid());
  ASSERT_TRUE(child.isValid());

  // The order is the point of the test. The child's stdin is still open here, so it has no reason
  // to end by itself. Closing it afterwards lets a child that survived exit with 7, which fails
  // the check below instead of hanging the wait.
  blocked.process.reset();
  blocked.input.writeEnd.close();
  EXPECT_NE(exitCodeAfterEnd(child.get()), kEndedOnItsOwn);
}

TEST(WindowsJob, TheChildEndsWhenItsParentIsKilled) {
  // test_child "spawn-block" plays the helper: it starts a "block" child
  // on the same stdin and prints that child's pid.
  auto input = createPipe();
  ASSERT_TRUE(input.has_value());
  auto output = createPipe();
  ASSERT_TRUE(output.has_value());
  SpawnOptions options = childOptions({"spawn-block"});
  options.stdio.input = &input->readEnd;
  options.stdio.output = &output->writeEnd;
  auto helper = spawn(options);
  ASSERT_TRUE(helper.has_value()) << helper.error().message();
  // Leaves the helper's side as the pipe's writers, so if the helper fails before printing,
  // readLine sees the end instead of blocking.
  output->writeEnd.close();

  const std::string line = readLine(output->readEnd);
  ASSERT_TRUE(line.ends_with('\n'));
  // stoll stops at the line feed. The grandchild is still running, because the write end of its
  // stdin is open in this process.
  const ScopedHandle grandchild = openProcess(std::stoll(line));
  ASSERT_TRUE(grandchild.isValid());

  // A killed process runs no destructors, so the helper cannot end its child itself; that has to
  // happen through what the system does when the helper's handles close.
  EXPECT_EQ(statusText((*helper)->terminate()), "success");
  EXPECT_EQ(statusText((*helper)->wait()), "exit status 1");
  // Comes after the kill for the same reason as in the test above: a grandchild that survived now
  // ends with 7 and is noticed. Closed earlier, it would let both processes finish normally.
  input->writeEnd.close();
  EXPECT_NE(exitCodeAfterEnd(grandchild.get()), kEndedOnItsOwn);
}

// --- Loopback TCP ---------------------------------------------------------------

constexpr std::chrono::seconds kGenerous{30};

TEST(WindowsTcp, ReadsAndWritesFailWithTimeoutOncePastTheDeadline) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener.has_value()) << listener.error().message();
  // A failed port() becomes 0, which the check below catches.
  const std::int64_t port = listener->port().value_or(0);
  ASSERT_GT(port, 0);
  // The system completes the connection from the backlog; nobody accepts.
  auto connection = TcpConnection::dialLoopback(port, kGenerous);
  ASSERT_TRUE(connection.has_value()) << connection.error().message();

  (*connection)->setDeadline(std::chrono::steady_clock::now());
  char buffer[8];
  auto got = (*connection)->read(buffer);
  ASSERT_FALSE(got.has_value());
  const std::string remote = "->127.0.0.1:" + std::to_string(port) + ": i/o timeout";
  EXPECT_TRUE(got.error().message().starts_with("read tcp 127.0.0.1:")) << got.error().message();
  EXPECT_TRUE(got.error().message().ends_with(remote)) << got.error().message();
  // One byte would fit the send buffer and succeed at once, so this failure shows that the
  // deadline applies even when the write would not have to wait.
  auto written = (*connection)->writeAll("x");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().message().starts_with("write tcp 127.0.0.1:"));
  EXPECT_TRUE(written.error().message().ends_with(remote)) << written.error().message();
}

TEST(WindowsTcp, RefusedDialGivesTheSystemReason) {
  std::int64_t port = 0;
  {
    // Opened to obtain a port number and closed by the end of the scope, so that the dial meets a
    // port where nobody listens any more.
    auto listener = LoopbackListener::open();
    ASSERT_TRUE(listener.has_value());
    port = listener->port().value_or(0);
  }
  auto connection = TcpConnection::dialLoopback(port, kGenerous);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": " + systemErrorText(WSAECONNREFUSED));
}

TEST(WindowsTcp, ExchangesBytesAndSeesTheOrderlyEnd) {
  // A plain Winsock server; the listener of the interface does not accept.
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(server, INVALID_SOCKET);
  // The port stays 0, which lets the system choose a free one; getsockname() below reads back the
  // choice.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof(address);
  ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(server, 1), 0);
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &size), 0);

  // sin_port is in network byte order. The dial succeeds before accept() is called because the
  // listening socket's backlog completes the connection, so one thread can play both sides.
  auto connection = TcpConnection::dialLoopback(ntohs(address.sin_port), kGenerous);
  ASSERT_TRUE(connection.has_value()) << connection.error().message();
  (*connection)->setDeadline(std::chrono::steady_clock::now() + kGenerous);
  const SOCKET peer = accept(server, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);

  ASSERT_EQ(send(peer, "250 OK\r\n", 8, 0), 8);
  std::string received;
  char buffer[64];
  // TCP keeps no message boundaries: the 8 bytes may come as 3 and then 5. An early end or an
  // error fails the ASSERT and so cannot keep the loop going.
  while (received.size() < 8) {
    auto got = (*connection)->read(buffer);
    ASSERT_TRUE(got.has_value() && *got > 0);
    received.append(buffer, *got);
  }
  EXPECT_EQ(received, "250 OK\r\n");

  ASSERT_TRUE((*connection)->writeAll("GETINFO version\r\n").has_value());
  std::string sent;
  // The other direction, 17 bytes with the line break. recv() gives 0 at the end and a negative
  // value on error, and the ASSERT stops the test on both.
  while (sent.size() < 17) {
    const int got = recv(peer, buffer, sizeof(buffer), 0);
    ASSERT_GT(got, 0);
    sent.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(sent, "GETINFO version\r\n");

  // The peer has read everything sent to it, so closing ends the connection in an orderly way;
  // with unread data the system could reset it, and the read below would return an error instead
  // of zero bytes.
  closesocket(peer);
  auto end = (*connection)->read(buffer);
  ASSERT_TRUE(end.has_value()) << end.error().message();
  EXPECT_EQ(*end, 0u);
  closesocket(server);
}

}  // namespace
}  // namespace velmora::platform
