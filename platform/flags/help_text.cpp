#include "platform/flags/help_text.h"

#include <algorithm>
#include <vector>

#include "platform/base/text.h"
#include "platform/flags/text_layout.h"

namespace mailtally::flags {

namespace {

// Left cells this long or longer get a line of their own, so that they do not push the help
// column of every other row to the right.
constexpr std::size_t kLongLeftCell = 30;
// Before the left cell, and between the columns.
constexpr std::size_t kGutter = 2;

std::string usageLine(const Application& application) {
  return application.name() + " [<flags>]";
}

void appendFlagRows(std::string& out, const Application& application, long long width) {
  const std::vector<const FlagSpec*> listed = application.listedFlags();
  std::vector<std::string> cells;
  std::size_t leftWidth = 0;
  for (const FlagSpec* flag : listed) {
    cells.push_back(leftCell(*flag));
    const std::size_t length = characterCount(cells.back());
    if (length < kLongLeftCell) {
      leftWidth = std::max(leftWidth, length);
    }
  }

  const std::string indent(kGutter + leftWidth + kGutter, ' ');
  // The width is at most kMaxHelpWidth and the indent under 2 * kGutter + kLongLeftCell, so the
  // difference is in range; it may be negative, which puts each word on a line of its own.
  const long long helpWidth = width - static_cast<long long>(indent.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::string& cell = cells[i];
    const std::size_t cellLength = characterCount(cell);
    out.append(kGutter, ' ');
    out += cell;
    if (cellLength >= kLongLeftCell) {
      out.append(kGutter, ' ');
      out += '\n';
      out += indent;
    } else {
      out.append(leftWidth - cellLength + kGutter, ' ');
    }
    const std::vector<std::string> lines = wrapText(listed[i]->help, helpWidth);
    for (std::size_t line = 0; line < lines.size(); ++line) {
      if (line > 0) {
        out += indent;
      }
      out += lines[line];
      out += '\n';
    }
    if (lines.empty()) {
      out += '\n';
    }
  }
}

}  // namespace

std::string leftCell(const FlagSpec& flag) {
  std::string cell = "--" + flag.name;
  if (flag.kind == FlagKind::value) {
    cell += '=';
    appendQuoted(cell, flag.defaultValue);
  }
  return cell;
}

std::string helpText(const Application& application, long long requestedWidth) {
  const long long width = std::clamp(requestedWidth, 1LL, kMaxHelpWidth);
  std::string out = "usage: " + usageLine(application) + "\n\n";
  const std::vector<std::string> description = wrapText(application.description(), width);
  for (const std::string& line : description) {
    out += line;
    out += '\n';
  }
  if (!description.empty()) {
    out += '\n';
  }
  out += "Flags:\n";
  appendFlagRows(out, application, width);
  out += '\n';
  return out;
}

std::string manualPage(const Application& application) {
  std::string out;
  out += ".TH " + application.name() + " 1  \"\"\n";
  out += ".SH \"NAME\"\n";
  out += application.name() + "\n";
  out += ".SH \"SYNOPSIS\"\n";
  out += ".TP\n";
  out += "\\fB" + usageLine(application) + "\\fR\n";
  out += "\n";
  out += ".SH \"DESCRIPTION\"\n";
  out += application.description() + "\n";
  out += ".SH \"OPTIONS\"\n";
  for (const FlagSpec* flag : application.listedFlags()) {
    out += ".TP\n";
    out += "\\fB" + leftCell(*flag) + "\\fR\n";
    out += flag->help + "\n";
  }
  return out;
}

}  // namespace mailtally::flags
