// The conversion run ("Start Converting") and the engine check at start-up.
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/dialogs.h"
#include "app/error_trap.h"
#include "app/form1.h"
#include "app/is_installed.h"
#include "app/listed_names.h"
#include "core/cdo.h"
#include "core/durable_outputs.h"
#include "core/file_list.h"
#include "core/mailbox.h"
#include "core/outlook.h"
#include "core/output_names.h"
#include "core/paths.h"
#include "core/pipeline.h"
#include "core/same_source.h"
#include "core/shown_names.h"
#include "platform/file_stamp.h"
#include "platform/native_path.h"
#include "platform/termination.h"

namespace vantix::app {

namespace {

const QString kRunLocation = QStringLiteral("in Orvandel2021/08/31.Form1.PushButton2_Click ");
constexpr int kDraftsFolder = 16;
constexpr int kMailItem = 0;

// Clears the busy flag however the handler is left.
struct ConvertingFlag {
  bool& flag;
  ~ConvertingFlag() { flag = false; }
};

}  // namespace

void Form1::PushButton2_Click() {
  ErrorTrap trap(Ui(), kRunLocation, ContactsInfo().supportEmail);
  if (isConverting_) return;  // 100: a second press during a run does nothing
  isConverting_ = true;       // 102
  const ConvertingFlag converting{isConverting_};

  // Run-wide objects, held from steps 110/112 to 168/170.
  std::unique_ptr<convert::OutlookApplication> outlook;
  std::unique_ptr<convert::OutlookNamespace> mapi;
  // Per-file objects: replaced file by file, the last ones released when the handler returns.
  std::unique_ptr<convert::OutlookFolder> drafts;
  std::unique_ptr<convert::MailItem> item;
  std::unique_ptr<convert::CdoMessage> message;
  convert::CdoStream* stream = nullptr;
  QString source;
  QString output;

  auto plainMessage = [&](const QString& text) {
    Ui().messageBox(text, MessageButtons::Ok, MessageIcon::None, ApplicationTitle());
  };
  // The objects the later steps use; a missing one fails its step with a plain description.
  auto application = [&]() -> convert::OutlookApplication& {
    if (!outlook) throw StepFailure("Outlook is not available: it could not be started.");
    return *outlook;
  };
  auto mapiNamespace = [&]() -> convert::OutlookNamespace& {
    if (!mapi) throw StepFailure("The Outlook namespace is not available: it could not be opened.");
    return *mapi;
  };
  auto mailItem = [&]() -> convert::MailItem& {
    if (!item) throw StepFailure("There is no mail item for this file: it could not be created.");
    return *item;
  };
  auto messageStream = [&]() -> convert::CdoStream& {
    if (!stream)
      throw StepFailure("There is no message stream for this file: it could not be created.");
    return *stream;
  };
  bool loaded = false;
  auto loadedMessage = [&](const char* what) -> convert::CdoMessage& {
    if (!message || !loaded)
      throw StepFailure(QStringLiteral("%1: the message \"%2\" could not be loaded.")
                            .arg(QLatin1String(what), convert::FileNameOfPath(source))
                            .toStdString());
    return *message;
  };

  if (!trap.test(104, [&] { return List().Count() > 0; })) {
    trap.step(182, [&] { plainMessage(QStringLiteral("No files added.")); });
    return;  // 184
  }
  if (!trap.test(106,
                 [&] { return convert::FolderExists(Text1->text()) || Option2->isChecked(); })) {
    trap.step(180, [&] {
      plainMessage(QStringLiteral("Folder does not exist. Please select another folder."));
    });
    return;  // 184
  }

  // A signal ending the program mid-save takes the save's temporary file with it.
  platform::RemoveTempFilesOnSignals();
  // Outputs of this run: a later source with the same output name gets a numbered name.
  convert::OutputNames outputNames;
  QStringList renamed;
  // One source file converts once per run, however often and under whichever names it is listed
  // (a folder dropped beside a folder inside it lists the files of the inner one twice); its later
  // entries are named in one note at the end.
  convert::SameSource sameSources;
  QStringList repeats;
  // Entries whose output would be the source itself (a .msg converted beside itself, as when a
  // converted folder is converted again): refused together in one report at the end, not one box
  // each.
  QStringList refused;
  // The files saved, flushed to the disk together before the run says it is done.
  QStringList written;
  // Sources that are really mailboxes (several messages one after another): only the first
  // message of each becomes the .msg, so the run says which.
  QStringList mailboxes;
  // A save that replaces an older output waits under its temporary name; a batch of them reaches
  // the disk in one flush per file system and is then renamed over the older outputs, so a crash
  // leaves each older output whole or its complete replacement. Beside the batch, what the run
  // recorded of each file, taken back should its replacement fail. The files still waiting when
  // the handler is left (the window closed) are removed; their older outputs stay.
  convert::ReplaceBatching batching = Env().replaceBatching;
  batching.flush = Env().flushFileSystem;
  convert::ReplacementBatch replacements(batching);
  struct Replacing {
    QString output;
    QString renamed;  // its line in the numbered names' message, or empty
    QString mailbox;  // its line in the mailboxes' message, or empty
  };
  std::vector<Replacing> replacing;
  std::optional<msg::PendingReplacement> pending;
  const msg::ReplacementHandOff handOff = [&pending](const msg::PendingReplacement& p) {
    pending = p;
  };
  // Renames the waiting batch in place; each file whose replacement failed is reported at the
  // step that saved it, and the run no longer counts it as written.
  const auto finishReplacements = [&] {
    if (replacements.empty()) return;
    std::vector<QString> outcome;
    try {
      outcome = replacements.Finish();
    } catch (...) {  // out of memory before any file was touched: they wait for the next batch
      trap.report(160, ErrorTrap::currentDescription());
      return;
    }
    std::vector<Replacing> done;
    done.swap(replacing);
    for (std::size_t k = 0; k < outcome.size(); ++k) {
      if (outcome[k].isEmpty()) continue;
      written.removeOne(done[k].output);
      if (!done[k].renamed.isEmpty()) renamed.removeOne(done[k].renamed);
      if (!done[k].mailbox.isEmpty()) mailboxes.removeOne(done[k].mailbox);
      trap.report(160, outcome[k]);
    }
  };

  // Closing the window ends the program at once; should that return (a test's stand-in), the
  // run stops at the next event pump.
  const auto pump = [this] { Ui().pumpEvents(); };
  const auto closed = [this] { return closing_; };
  trap.step(108, pump);
  if (closed()) return;
  trap.step(110, [&] {
    if (!Env().createOutlook) throw StepFailure("Outlook could not be started.");
    outlook = Env().createOutlook();
    if (!outlook) throw StepFailure("Outlook could not be started.");
  });
  trap.step(112, [&] { mapi = application().GetNamespace(QStringLiteral("MAPI")); });

  int n = 0;
  trap.step(114, [&] { n = List().Count(); });
  for (int i = 1; i <= n; ++i) {
    trap.step(116, pump);
    if (closed()) return;
    // Entries removed or cleared during a pump end the loop once, not with a report per step.
    if (i > List().Count()) break;
    trap.step(118, [&] { SetMousePointer(Pointer::Hourglass); });
    trap.step(120, [&] { SetProgress(static_cast<double>(i) / List().Count() * 100.0); });
    source.clear();
    output.clear();
    trap.step(122, [&] { source = List().Text(i); });
    // A name that is not UTF-8 reaches the list as text with U+FFFD in it, which names another
    // file or none; it is reported by name instead of converting whatever that text names.
    if (QString why; !platform::NameSurvivesAsText(source, &why)) {
      trap.report(122, QStringLiteral("Cannot convert \"%1\": %2.").arg(source, why));
      continue;
    }
    trap.step(124, [&] {
      SetProgressCaption(QStringLiteral("Processing: ") + convert::FileNameOfPath(source));
    });
    const std::optional<platform::FileStamp> stamp = platform::StampOf(source);
    if (stamp) {
      if (const std::optional<QString> earlier = sameSources.Repeat(*stamp, source)) {
        repeats << convert::ShownName(source) + QStringLiteral(": ") +
                       convert::SameSourceNote(convert::ShownName(*earlier));
        continue;
      }
    }
    // The output path by the rule the command line uses: into the chosen folder, or beside the
    // source.
    if (trap.test(126, [&] { return Option1->isChecked(); })) {
      trap.step(128, [&] { output = convert::OutputPathFor(source, Text1->text()); });
    } else if (trap.test(130, [&] { return Option2->isChecked(); })) {
      trap.step(132, [&] { output = convert::OutputPathFor(source, QString()); });
    } else {
      // Neither option is selected (the stored choice could not be restored): there is no
      // destination, and the previous file's output must not be overwritten.
      trap.report(130, QStringLiteral("No output destination is selected for \"%1\".")
                           .arg(convert::FileNameOfPath(source)));
      continue;
    }
    // When the output is the source itself (a .msg converted beside itself) the source would
    // be lost, so the entry is skipped; it takes no output name.
    if (!output.isEmpty() && convert::IsSameFile(output, source)) {
      refused << convert::ShownName(output);
      continue;
    }
    // Within one run an output is never replaced by another source's: a name an earlier source
    // of this run saved under gives a numbered one. Only a saved output takes its name, so a
    // source that fails leaves it to the next, and outputs of an earlier run are replaced.
    const QString wanted = output;
    if (!output.isEmpty()) output = outputNames.Peek(wanted);
    // The older output stays until the save replaces it with a complete new file.
    trap.step(134, [&] { convert::DeleteExistingFile(output, pump); });
    if (closed()) return;

    drafts.reset();
    item.reset();
    stream = nullptr;
    message.reset();
    loaded = false;
    trap.step(136, [&] { drafts = mapiNamespace().GetDefaultFolder(kDraftsFolder); });
    trap.step(138, [&] {
      item = application().CreateItem(kMailItem);
      if (!item) return;
      item->DeferReplacement(handOff);
      // An output is never more readable than its source.
      if (stamp) item->SetNewFileMode(platform::NewFileMode(stamp->mode));
    });
    trap.step(140, [&] { message = std::make_unique<convert::CdoMessage>(); });
    trap.step(142, [&] {
      if (!message) throw StepFailure("There is no message object for this file.");
      stream = &message->GetStream();
    });
    trap.step(144, [&] { messageStream().SetType(convert::CdoStream::kTypeText); });
    trap.step(146, [&] { messageStream().LoadFromFile(source); });
    loaded = trap.step(148, [&] { messageStream().Flush(); });
    trap.step(150, [&] { mailItem().SetBCC(loadedMessage("BCC not copied").BccAddresses()); });
    trap.step(152,
              [&] { mailItem().SetHTMLBody(loadedMessage("HTMLBody not copied").HTMLBody()); });
    trap.step(154, [&] { mailItem().SetCC(loadedMessage("CC not copied").CcAddresses()); });
    trap.step(156, [&] { mailItem().SetSubject(loadedMessage("Subject not copied").Subject()); });
    trap.step(158, [&] { mailItem().SetTo(loadedMessage("To not copied").ToAddresses()); });
    // The save takes the rest of the message as well (sender, dates, text body, attachments,
    // headers). An item whose message was never loaded is not saved: an empty file is no
    // conversion.
    pending.reset();
    bool joined = false;  // the save replaces an older output and waits in the batch
    const bool saved = trap.step(160, [&] {
      convert::MailItem& target = mailItem();
      target.ImportRest(loadedMessage("Not saved").Parsed());
      target.SaveAs(output);
      if (!pending) return;
      // A replacing save joins the batch; should that fail, its new file goes and the older
      // output stays.
      const msg::PendingReplacement waiting = *pending;
      pending.reset();
      try {
        replacing.push_back({output, {}, {}});
        try {
          replacements.Add(waiting);
          joined = true;
        } catch (...) {
          replacing.pop_back();
          throw;
        }
      } catch (...) {
        msg::AbandonReplacement(waiting);
        throw;
      }
    });
    if (pending) {  // handed over by a save that failed after all
      msg::AbandonReplacement(*pending);
      pending.reset();
    }
    Replacing* waiting = saved && joined ? &replacing.back() : nullptr;
    if (saved) {
      written << output;
      outputNames.Take(output);
      if (output != wanted) {
        renamed << QStringLiteral("%1 was saved as %2")
                       .arg(convert::ShownName(source),
                            convert::ShownName(convert::FileNameOfPath(output)));
        if (waiting) waiting->renamed = renamed.back();
      }
    }
    if (saved && convert::HoldsSeveralMessages(source)) {
      mailboxes << convert::ShownName(source);
      if (waiting) waiting->mailbox = mailboxes.back();
    }
    trap.step(162, pump);
    if (closed()) return;
    trap.step(164, [&] { mailItem().Delete(); });
    if (replacements.full()) finishReplacements();
  }
  finishReplacements();
  replacements.WaitForOlderFiles();

  trap.step(168, [&] { mapi.reset(); });
  trap.step(170, [&] { outlook.reset(); });
  trap.step(172, [&] { SetMousePointer(Pointer::Default); });
  trap.step(174, [&] { SetProgress(0); });
  trap.step(176, [&] { SetProgressCaption(QStringLiteral("Progress Bar")); });
  const QString lineBreak = QStringLiteral("\r\n");
  if (refused.size() == 1) {
    trap.report(134,
                QStringLiteral("The output file would replace its source: ") + refused.front());
  } else if (!refused.isEmpty()) {
    trap.report(134, QStringLiteral("The output files would replace their sources, so these were "
                                    "not converted:") +
                         ListedNames(refused, lineBreak));
  }
  if (!renamed.isEmpty()) {
    trap.step(178, [&] {
      plainMessage(QStringLiteral("Some files of this run have the same output name; so that none "
                                  "replaced another, these were saved under a numbered name:") +
                   ListedNames(renamed, lineBreak));
    });
  }
  if (!repeats.isEmpty()) {
    trap.step(178, [&] {
      plainMessage(QStringLiteral("Some files are listed more than once; each file was converted "
                                  "once, and these entries were left out:") +
                   ListedNames(repeats, lineBreak));
    });
  }
  if (!mailboxes.isEmpty()) {
    trap.step(178, [&] {
      plainMessage(QStringLiteral("These files hold several messages (a mailbox saved as one "
                                  "file); only the first message of each was converted. "
                                  "vantix-convert converts every message of a mailbox:") +
                   ListedNames(mailboxes, lineBreak));
    });
  }
  trap.step(178, [&] {
    // Until the files are on the disk the run is not done: a failed flush is said instead.
    if (const auto failure = convert::MakeWrittenFilesDurable(written, Env().flushFileSystem))
      plainMessage(convert::DescribeFlushFailure(*failure));
    else
      plainMessage(QStringLiteral("Done."));
  });
}

void Form1::CheckOutlookInstalled() {
  endRequested_ = app::CheckOutlookInstalled(Env().createOutlook, Ui(), ApplicationTitle(),
                                             ContactsInfo().supportEmail);
}

}  // namespace vantix::app
