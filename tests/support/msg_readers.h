// Independent readers of .msg files, run as separate programs: python3-olefile and msgconvert.
// Tests use them so every .msg we write is also opened by code that is not ours.
#pragma once

#include <QJsonObject>

#include <filesystem>
#include <string>
#include <vector>

namespace vantix::test {

struct ProcessResult {
  int exitCode = -1;  // -1 when the program could not be started or crashed
  std::string out;
  std::string err;
};

// Runs a program with arguments and waits for it (at most `timeoutMs`).
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         int timeoutMs = 300000);

// tests/tools/olefile_dump.py on `msg` (with /usr/bin/python3, which has olefile): the JSON it
// prints. Throws std::runtime_error, with the script's error output, when it fails.
QJsonObject OleDump(const std::filesystem::path& msg);

// `msgconvert --outfile - msg`: the .eml text it prints. Throws std::runtime_error when the
// program exits with a non-zero status.
std::string MsgConvert(const std::filesystem::path& msg);

// A MIME message read back with GMime (used on msgconvert's output).
struct EmlView {
  struct Part {
    std::string fileName;
    std::string contentType;  // "image/png"
    std::string contentId;
    std::string data;  // decoded bytes
  };
  std::string subject;  // decoded
  std::string from;     // decoded header text
  std::string to;
  std::string cc;
  std::string text;  // first text/plain body part, decoded to UTF-8
  std::string html;  // first text/html body part, decoded to UTF-8
  std::string rtf;   // first application/rtf body part (msgconvert decompresses the RTF body)
  std::vector<Part> attachments;  // parts with a file name or a non-text type
  std::vector<EmlView> embedded;  // message/rfc822 parts
};
EmlView ParseEml(const std::string& text);

// Property of a message object in OleDump's output by tag text ("0037001F"); null when absent.
QJsonValue OleProp(const QJsonObject& object, const char* tag);

}  // namespace vantix::test
