#include "core/outlook.h"

#include "core/pipeline.h"
#include "eml/eml_reader.h"

namespace vantix::convert {

namespace {

constexpr int kFolderDrafts = 16;
constexpr int kMailItem = 0;

// The text of the OutlookError thrown by any checked call on a deleted item.
const char kDeletedText[] = "The item has been moved or deleted.";

// Semicolons separate entries the way Outlook's address fields accept them; inside a group
// ("Team: a@x, b@y;") the semicolon ends the group and stays. Quoted text, comments and
// angle-bracket addresses are left alone.
std::string NormaliseSeparators(const std::string& in) {
  // Example: "a@x; Team: b@y, c@z; d@w" becomes "a@x, Team: b@y, c@z;, d@w": the first ';' is a
  // plain separator, the one closing the group is kept and followed by ','.
  std::string out;
  out.reserve(in.size());
  bool quoted = false, inGroup = false;
  // angle counts open '<' so a ':' or ';' inside an address is copied unchanged; comment is the
  // nesting depth of parentheses.
  int angle = 0, comment = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (quoted) {
      // An escaped character inside quotes is copied with its backslash, so an escaped '"' does
      // not end the quoted text.
      if (c == '\\' && i + 1 < in.size()) {
        out.push_back(c);
        out.push_back(in[++i]);
        continue;
      }
      if (c == '"') quoted = false;
    } else if (comment > 0) {
      if (c == '(') ++comment;
      if (c == ')') --comment;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      ++comment;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>' && angle > 0) {
      --angle;
    } else if (angle == 0 && c == ':') {
      inGroup = true;
    } else if (angle == 0 && c == ';') {
      if (inGroup) {
        inGroup = false;
        out.push_back(';');
        out.push_back(',');
        continue;
      }
      out.push_back(',');
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::vector<mail::Address> ParseAddressLine(const QString& text) {
  const std::string normalised = NormaliseSeparators(text.toStdString());
  // Text of only blanks and separators gives no recipients without reaching the parser.
  if (normalised.find_first_not_of(" \t\r\n,;") == std::string::npos) return {};
  // The same address parser the message reader uses: groups flattened, names decoded.
  return eml::ParseAddressList(normalised);
}

QString OutlookFolder::Name() const {
  return QStringLiteral("Drafts");
}

std::unique_ptr<OutlookFolder> OutlookNamespace::GetDefaultFolder(int folderType) {
  if (folderType != kFolderDrafts)
    throw OutlookError("The default folder " + std::to_string(folderType) +
                       " is not available in this profile.");
  return std::make_unique<OutlookFolder>(folderType);
}

MailItem::MailItem(std::function<std::int64_t()> clock) : clock_(std::move(clock)) {}

void MailItem::CheckAlive() const {
  if (deleted_) throw OutlookError(kDeletedText);
}

QString MailItem::BCC() const {
  CheckAlive();
  return bccText_;
}
void MailItem::SetBCC(const QString& value) {
  CheckAlive();
  // The text is kept exactly as given, so To(), CC() and BCC() return what was typed, not a
  // reformatted list.
  bcc_ = ParseAddressLine(value);
  bccText_ = value;
}
void MailItem::SetBCC(const std::vector<mail::Address>& recipients) {
  CheckAlive();
  bcc_ = recipients;
  // Given a list, the text is formatted from it, so the getter still shows the recipients.
  bccText_ = QString::fromStdString(eml::FormatAddressList(recipients));
}
QString MailItem::HTMLBody() const {
  CheckAlive();
  return htmlBody_;
}
void MailItem::SetHTMLBody(const QString& value) {
  CheckAlive();
  htmlBody_ = value;
}
QString MailItem::CC() const {
  CheckAlive();
  return ccText_;
}
void MailItem::SetCC(const QString& value) {
  CheckAlive();
  cc_ = ParseAddressLine(value);
  ccText_ = value;
}
void MailItem::SetCC(const std::vector<mail::Address>& recipients) {
  CheckAlive();
  cc_ = recipients;
  ccText_ = QString::fromStdString(eml::FormatAddressList(recipients));
}
QString MailItem::Subject() const {
  CheckAlive();
  return subject_;
}
void MailItem::SetSubject(const QString& value) {
  CheckAlive();
  subject_ = value;
}
QString MailItem::To() const {
  CheckAlive();
  return toText_;
}
void MailItem::SetTo(const QString& value) {
  CheckAlive();
  to_ = ParseAddressLine(value);
  toText_ = value;
}
void MailItem::SetTo(const std::vector<mail::Address>& recipients) {
  CheckAlive();
  to_ = recipients;
  toText_ = QString::fromStdString(eml::FormatAddressList(recipients));
}

void MailItem::ImportRest(const mail::Message& full) {
  CheckAlive();
  rest_ = full;  // attachment data is shared, not copied
  // These five are cleared so that BuildMessage takes them only from the item's own fields.
  rest_.subject.clear();
  rest_.htmlBody.reset();
  rest_.to.clear();
  rest_.cc.clear();
  rest_.bcc.clear();
}

mail::Message MailItem::BuildMessage() const {
  CheckAlive();
  mail::Message m = rest_;
  m.subject = subject_.toStdString();
  // An empty HTML body leaves the field as rest_ holds it (ImportRest cleared it) instead of
  // setting an empty string.
  if (!htmlBody_.isEmpty()) m.htmlBody = htmlBody_.toStdString();
  m.to = to_;
  m.cc = cc_;
  m.bcc = bcc_;
  return m;
}

void MailItem::SaveAs(const QString& path) {
  CheckAlive();
  if (path.isEmpty()) throw OutlookError("The file name is empty.");
  std::optional<std::int64_t> now;
  // Without a clock, now stays unset and SaveMessage leaves the write options' default time.
  if (clock_) now = clock_();
  SaveMessage(BuildMessage(), path, now, newFileMode_, deferReplacement_);
}

void MailItem::Delete() {
  CheckAlive();
  deleted_ = true;
  // The item stays marked deleted, so later calls throw instead of saving an emptied message.
  rest_ = mail::Message{};  // releases attachment data at once
}

OutlookApplication::OutlookApplication(std::function<std::int64_t()> clock)
    : clock_(std::move(clock)) {}

std::unique_ptr<OutlookNamespace> OutlookApplication::GetNamespace(const QString& type) {
  if (type != QStringLiteral("MAPI"))
    throw OutlookError("The namespace \"" + type.toStdString() +
                       "\" is not supported; only \"MAPI\" is.");
  return std::make_unique<OutlookNamespace>();
}

std::unique_ptr<MailItem> OutlookApplication::CreateItem(int itemType) {
  if (itemType != kMailItem)
    throw OutlookError("Item type " + std::to_string(itemType) +
                       " cannot be created; only mail items (0) can.");
  return std::make_unique<MailItem>(clock_);
}

OutlookFactory DefaultOutlookFactory() {
  // The default application has no clock, so its mail items save without a time of their own.
  return [] { return std::make_unique<OutlookApplication>(); };
}

}  // namespace vantix::convert
