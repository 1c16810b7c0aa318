// The stand-in for Outlook's automation objects: an application that hands out a MAPI
// namespace, its Drafts folder and mail items; a mail item that takes the five copied fields
// and the rest of the parsed message and saves itself as a .msg file.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "mail/message.h"
#include "msg/msg_writer.h"

namespace vantix::convert {

// A failed automation call; what() is the description the error report shows.
class OutlookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A default folder of the namespace (only Drafts, 16, exists here).
class OutlookFolder {
 public:
  explicit OutlookFolder(int number) : number_(number) {}
  virtual ~OutlookFolder() = default;
  int Number() const { return number_; }
  virtual QString Name() const;

 private:
  int number_;
};

class OutlookNamespace {
 public:
  virtual ~OutlookNamespace() = default;
  // Folder 16 (Drafts); any other number throws OutlookError.
  virtual std::unique_ptr<OutlookFolder> GetDefaultFolder(int folderType);
};

// A mail item. The five address and content fields are set by the caller, everything else
// comes from ImportRest; SaveAs writes the .msg. After Delete every call throws. The address
// fields take typed text (parsed as Outlook's address fields parse it) or a parsed list, which
// is kept entry for entry.
class MailItem {
 public:
  // `clock` gives the creation time stored in saved files (seconds since the epoch).
  explicit MailItem(std::function<std::int64_t()> clock = {});
  virtual ~MailItem() = default;

  virtual QString BCC() const;
  virtual void SetBCC(const QString& value);
  // The recipients as a parsed message holds them, taken over as they are.
  virtual void SetBCC(const std::vector<mail::Address>& recipients);
  virtual QString HTMLBody() const;
  virtual void SetHTMLBody(const QString& value);
  virtual QString CC() const;
  virtual void SetCC(const QString& value);
  virtual void SetCC(const std::vector<mail::Address>& recipients);
  virtual QString Subject() const;
  virtual void SetSubject(const QString& value);
  virtual QString To() const;
  virtual void SetTo(const QString& value);
  virtual void SetTo(const std::vector<mail::Address>& recipients);

  // Takes sender, dates, text body, attachments, headers, class and the other envelope fields
  // from `full`; its subject, HTML body and recipients are ignored (the five fields rule).
  virtual void ImportRest(const mail::Message& full);
  // Writes the item as a .msg file at `path` (replacing a file there). Throws
  // std::runtime_error subclasses (msg::WriteError for file-system failures).
  virtual void SaveAs(const QString& path);
  // Set: SaveAs over an existing file neither flushes nor renames the new file but hands it,
  // finished under its temporary name, to `handOff` (msg::WriteOptions::deferReplacement).
  void DeferReplacement(msg::ReplacementHandOff handOff) { deferReplacement_ = std::move(handOff); }
  // The permissions a new file SaveAs makes gets: a source's platform::NewFileMode, so an output
  // is never more readable than its source. Unset, those of a file the user makes.
  void SetNewFileMode(unsigned mode) { newFileMode_ = mode; }
  virtual void Delete();

  // The message SaveAs would write now.
  mail::Message BuildMessage() const;
  // The recipients of To, CC and BCC: the lists given, or those parsed from the texts given.
  const std::vector<mail::Address>& ToRecipients() const { return to_; }
  const std::vector<mail::Address>& CcRecipients() const { return cc_; }
  const std::vector<mail::Address>& BccRecipients() const { return bcc_; }

 private:
  void CheckAlive() const;

  std::function<std::int64_t()> clock_;
  mail::Message rest_;
  QString bccText_, htmlBody_, ccText_, subject_, toText_;
  std::vector<mail::Address> to_, cc_, bcc_;
  bool deleted_ = false;
  msg::ReplacementHandOff deferReplacement_;
  unsigned newFileMode_ = 0666;
};

class OutlookApplication {
 public:
  explicit OutlookApplication(std::function<std::int64_t()> clock = {});
  virtual ~OutlookApplication() = default;
  // "MAPI"; any other name throws OutlookError.
  virtual std::unique_ptr<OutlookNamespace> GetNamespace(const QString& type);
  // Item type 0 (mail item); any other type throws OutlookError.
  virtual std::unique_ptr<MailItem> CreateItem(int itemType);

 private:
  std::function<std::int64_t()> clock_;
};

// Creates the application object; a test factory may throw or return null to simulate an
// Outlook that cannot be started.
using OutlookFactory = std::function<std::unique_ptr<OutlookApplication>()>;
OutlookFactory DefaultOutlookFactory();

// Parses an address line as typed into To/CC/BCC: RFC 5322 mailboxes ("Name" <a@b>, bare
// addresses), groups flattened to their members, "," or ";" between entries.
std::vector<mail::Address> ParseAddressLine(const QString& text);

}  // namespace vantix::convert
