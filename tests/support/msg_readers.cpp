#include "support/msg_readers.h"

#include <QJsonDocument>
#include <QProcess>
#include <QStringList>

// GLib headers use "signals" as a name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <stdexcept>

#include "eml/gmime_handles.h"
#include "eml/gmime_init.h"
#include "support/test_support.h"

namespace vantix::test {

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         int timeoutMs) {
  QProcess process;
  QStringList list;
  for (const auto& a : args) list << QString::fromStdString(a);
  process.start(QString::fromStdString(program), list);
  ProcessResult result;
  if (!process.waitForStarted(30000)) {
    result.err = "cannot start " + program;
    return result;
  }
  process.closeWriteChannel();
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    result.err = program + " did not finish in time";
    return result;
  }
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return result;
}

QJsonObject OleDump(const std::filesystem::path& msg) {
  const auto script = sourceDir() / "tests/tools/olefile_dump.py";
  const ProcessResult r = RunProgram("/usr/bin/python3", {script.string(), msg.string()});
  if (r.exitCode != 0)
    throw std::runtime_error("olefile_dump.py failed on " + msg.string() + ": " + r.err);
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
  if (!doc.isObject())
    throw std::runtime_error("olefile_dump.py printed no JSON object: " +
                             error.errorString().toStdString());
  return doc.object();
}

std::string MsgConvert(const std::filesystem::path& msg) {
  const ProcessResult r = RunProgram("msgconvert", {"--outfile", "-", msg.string()});
  if (r.exitCode != 0)
    throw std::runtime_error("msgconvert failed on " + msg.string() + " (exit " +
                             std::to_string(r.exitCode) + "): " + r.err);
  return r.out;
}

QJsonValue OleProp(const QJsonObject& object, const char* tag) {
  return object.value("props").toObject().value(QString::fromLatin1(tag));
}

namespace {

using eml::GObjectPtr;

std::string PartBytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  GObjectPtr<GMimeStream> mem(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, mem.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string HeaderText(InternetAddressList* list) {
  if (!list) return {};
  eml::GCharPtr text(internet_address_list_to_string(list, nullptr, FALSE));
  return text ? text.get() : "";
}

EmlView FromMessage(GMimeMessage* message);

void Walk(GMimeObject* object, EmlView& view) {
  if (GMIME_IS_MULTIPART(object)) {
    auto* multi = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multi); ++i)
      Walk(g_mime_multipart_get_part(multi, i), view);
    return;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner) view.embedded.push_back(FromMessage(inner));
    return;
  }
  if (!GMIME_IS_PART(object)) return;
  auto* part = GMIME_PART(object);
  GMimeContentType* type = g_mime_object_get_content_type(object);
  eml::GCharPtr mime(g_mime_content_type_get_mime_type(type));
  const std::string mimeType = mime ? mime.get() : "";
  const char* fileName = g_mime_part_get_filename(part);
  if (!fileName && GMIME_IS_TEXT_PART(object) &&
      (mimeType == "text/plain" || mimeType == "text/html")) {
    eml::GCharPtr text(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));
    std::string& target = mimeType == "text/plain" ? view.text : view.html;
    if (target.empty() && text) target = text.get();
    return;
  }
  if (!fileName && mimeType == "application/rtf" && view.rtf.empty()) {
    view.rtf = PartBytes(part);
    return;
  }
  EmlView::Part p;
  p.fileName = fileName ? fileName : "";
  p.contentType = mimeType;
  const char* cid = g_mime_part_get_content_id(part);
  p.contentId = cid ? cid : "";
  p.data = PartBytes(part);
  view.attachments.push_back(std::move(p));
}

EmlView FromMessage(GMimeMessage* message) {
  EmlView view;
  const char* subject = g_mime_message_get_subject(message);
  view.subject = subject ? subject : "";
  view.from = HeaderText(g_mime_message_get_from(message));
  view.to = HeaderText(g_mime_message_get_to(message));
  view.cc = HeaderText(g_mime_message_get_cc(message));
  if (GMimeObject* body = g_mime_message_get_mime_part(message)) Walk(body, view);
  return view;
}

}  // namespace

EmlView ParseEml(const std::string& text) {
  eml::EnsureGMimeInitialized();
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) throw std::runtime_error("cannot parse the message text");
  return FromMessage(message.get());
}

}  // namespace vantix::test
