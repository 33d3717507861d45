// Windows implementation: quoting arguments for CreateProcessW.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include "platform/windows/command_line.h"

#include <cstddef>

namespace velmora::platform::windows {

namespace {

void appendArgument(std::wstring& commandLine, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
    commandLine += argument;
    return;
  }
  // Inside quotes, backslashes are literal except in a run that ends at a quote:
  // there 2n backslashes give n, and 2n+1 give n plus a literal quote.
  commandLine += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      commandLine.append(2 * backslashes + 1, L'\\');
    } else {
      commandLine.append(backslashes, L'\\');
    }
    backslashes = 0;
    commandLine += c;
  }
  // The run before the closing quote is doubled so that quote still closes.
  commandLine.append(2 * backslashes, L'\\');
  commandLine += L'"';
}

}  // namespace

std::wstring buildCommandLine(std::wstring_view program, std::span<const std::wstring> args) {
  std::wstring commandLine = L"\"";
  commandLine += program;
  commandLine += L'"';
  for (const std::wstring& argument : args) {
    commandLine += L' ';
    appendArgument(commandLine, argument);
  }
  return commandLine;
}

}  // namespace velmora::platform::windows
