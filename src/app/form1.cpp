#include "app/form1.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTime>

#include "app/dialogs.h"
#include "app/error_trap.h"
#include "app/list_view.h"
#include "core/file_list.h"
#include "core/paths.h"
#include "core/samples.h"
#include "platform/settings.h"
#include "platform/termination.h"

namespace vantix::app {

namespace {

// Design positions are in twips; the window is laid out at 15 twips per pixel.
constexpr int kTwipsPerPixel = 15;
QRect twips(int left, int top, int width, int height) {
  auto px = [](int t) { return (t + kTwipsPerPixel / 2) / kTwipsPerPixel; };
  return QRect(px(left), px(top), px(width), px(height));
}

const QString kLoadLocation = QStringLiteral("in Orvandel2021/08/31.Form1.Form_Load ");
const QString kHelpLocation = QStringLiteral("in Orvandel2021/08/31.Form1.PushButton3_Click ");

Contacts readContacts(const SettingsStore& settings) {
  return Contacts{
      settings.read(QStringLiteral("SupportEmail"), QStringLiteral("support@brindlemoor.example")),
      settings.read(QStringLiteral("HomePage"), QStringLiteral("https://www.brindlemoor.example/")),
      settings.read(QStringLiteral("ContactPage"),
                    QStringLiteral("https://www.brindlemoor.example/contact/")),
  };
}

// Sets an option button's state the way the design's option buttons allow: unselecting the
// selected one leaves both unselected, rather than being refused by the exclusive group.
void setOptionState(QRadioButton* option, bool selected) {
  option->setAutoExclusive(selected);
  option->setChecked(selected);
  option->setAutoExclusive(true);
}

}  // namespace

Form1::Form1(Environment env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
  contacts_ = readContacts(*env_.settings);
  buildControls();
  list_ = std::make_unique<ListViewEntries>(*ListView1);
  connectHandlers();
}

Form1::~Form1() = default;

void Form1::buildControls() {
  setObjectName(QStringLiteral("Form1"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(twips(0, 0, 8040, 7200).size());
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);
  QFont font(QStringLiteral("Arial"));
  font.setPointSizeF(9);
  font.setBold(true);
  setFont(font);
  QFont buttonFont = font;
  buttonFont.setPointSizeF(11.25);

  auto button = [&](QPushButton*& member, const char* name, const QString& caption, QWidget* parent,
                    QRect geometry) {
    member = new QPushButton(caption, parent);
    member->setObjectName(QString::fromLatin1(name));
    member->setFont(buttonFont);
    member->setGeometry(geometry);
    member->setMouseTracking(true);
    member->installEventFilter(this);
    // The button's own move sets the hand; passed on to the frame or window beneath, it would
    // put the arrow straight back.
    member->setAttribute(Qt::WA_NoMousePropagation);
  };
  button(PushButton3, "PushButton3", QStringLiteral("Help"), this, twips(120, 120, 7800, 405));

  ListView1 = new ListView(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setGeometry(twips(120, 630, 7800, 2535));
  ListView1->setToolTip(QStringLiteral(
      "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
      "window to reveal full names."));
  ListView1->setColumnCount(0);
  ListView1->header()->setStretchLastSection(false);

  button(PushButton1, "PushButton1", QStringLiteral("Add EML File(s)"), this,
         twips(120, 3250, 3840, 405));
  button(PushButton4, "PushButton4", QStringLiteral("Add All EML File(s) In Folder"), this,
         twips(4080, 3250, 3840, 405));
  button(PushButton6, "PushButton6", QStringLiteral("Clear List"), this,
         twips(120, 3760, 3840, 405));
  button(PushButton7, "PushButton7", QStringLiteral("Load Sample/Example Files"), this,
         twips(4080, 3760, 3840, 405));

  Frame1 = new QGroupBox(QStringLiteral("Save Option"), this);
  Frame1->setObjectName(QStringLiteral("Frame1"));
  Frame1->setGeometry(twips(120, 4230, 7800, 1815));
  Option1 = new QRadioButton(QStringLiteral("Save results to this folder:"), Frame1);
  Option1->setObjectName(QStringLiteral("Option1"));
  Option1->setGeometry(twips(240, 300, 3615, 255));
  Frame3 = new QGroupBox(Frame1);
  Frame3->setObjectName(QStringLiteral("Frame3"));
  Frame3->setGeometry(twips(480, 510, 6840, 810));
  Text1 = new QLineEdit(Frame3);
  Text1->setObjectName(QStringLiteral("Text1"));
  Text1->setGeometry(twips(240, 300, 5670, 345));
  button(PushButton9, "PushButton9", QStringLiteral("..."), Frame3, twips(6000, 300, 600, 345));
  Option2 = new QRadioButton(QStringLiteral("Save results in folder of original file"), Frame1);
  Option2->setObjectName(QStringLiteral("Option2"));
  Option2->setGeometry(twips(240, 1410, 3615, 255));
  Option1->setChecked(true);

  button(PushButton2, "PushButton2", QStringLiteral("Start Converting"), this,
         twips(120, 6160, 7800, 405));
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setGeometry(twips(120, 6680, 7800, 405));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(true);
  ProgressBar1->setAlignment(Qt::AlignCenter);
  ProgressBar1->setFormat(QStringLiteral("Progress Bar"));

  // Everything that is not a push button is surface: moving over the window background, a
  // frame, the progress bar, the list's header or any other control gives the default pointer.
  // Each gets the moves itself, since a control without mouse tracking swallows them. The list's
  // entries have their handler of their own.
  setMouseTracking(true);
  installEventFilter(this);
  for (QWidget* surface : findChildren<QWidget*>()) {
    if (qobject_cast<QPushButton*>(surface) || surface == ListView1->viewport()) continue;
    surface->setMouseTracking(true);
    surface->installEventFilter(this);
  }

  // Tab order of the design.
  QWidget::setTabOrder(ListView1, PushButton1);
  QWidget::setTabOrder(PushButton1, PushButton4);
  QWidget::setTabOrder(PushButton4, PushButton6);
  QWidget::setTabOrder(PushButton6, PushButton7);
  QWidget::setTabOrder(PushButton7, PushButton2);
  QWidget::setTabOrder(PushButton2, PushButton3);
  QWidget::setTabOrder(PushButton3, Text1);
  QWidget::setTabOrder(Text1, PushButton9);
  QWidget::setTabOrder(PushButton9, Option1);
  QWidget::setTabOrder(Option1, Option2);
}

void Form1::connectHandlers() {
  connect(PushButton1, &QPushButton::clicked, this, &Form1::PushButton1_Click);
  connect(PushButton2, &QPushButton::clicked, this, &Form1::PushButton2_Click);
  connect(PushButton3, &QPushButton::clicked, this, &Form1::PushButton3_Click);
  connect(PushButton4, &QPushButton::clicked, this, &Form1::PushButton4_Click);
  connect(PushButton6, &QPushButton::clicked, this, &Form1::PushButton6_Click);
  connect(PushButton7, &QPushButton::clicked, this, &Form1::PushButton7_Click);
  connect(PushButton9, &QPushButton::clicked, this, &Form1::PushButton9_Click);
  connect(Option1, &QRadioButton::clicked, this, &Form1::Option1_Click);
  connect(Option2, &QRadioButton::clicked, this, &Form1::Option2_Click);
  connect(Text1, &QLineEdit::textChanged, this, &Form1::Text1_Change);
  ListView1->onDragOver = [this](const QMimeData* mime, int& effect) {
    ListView1_OLEDragOver(mime, effect);
  };
  ListView1->onDragDrop = [this](const QMimeData* mime) { ListView1_OLEDragDrop(mime); };
  ListView1->onDblClick = [this] { ListView1_DblClick(); };
  ListView1->onKeyDown = [this](int key, Qt::KeyboardModifiers shift) {
    ListView1_KeyDown(key, shift);
  };
  ListView1->onItemClick = [this](QTreeWidgetItem* item) { ListView1_ItemClick(item); };
  ListView1->onMouseDown = [this](QPoint at) { ListView1_MouseDown(at); };
  ListView1->onMouseMove = [this](QPoint at) { ListView1_MouseMove(at); };
  ListView1->onMouseUp = [this](QPoint at) { ListView1_MouseUp(at); };
}

void Form1::closeEvent(QCloseEvent* event) {
  closing_ = true;
  event->accept();
  // Idle, the window's close ends the event loop as usual. In the middle of a handler that
  // pumps events (a run, a scan) that handler would go on invisibly, so the program ends here;
  // no save is under way between pumps, and any temporary file is removed.
  if (isConverting_ || pointer_ == Pointer::Hourglass) {
    if (env_.endProgram)
      env_.endProgram();
    else
      platform::EndProcessNow(0);
  }
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  // Enter or Return on a focused push button presses it, as Space does.
  if (event->type() == QEvent::KeyPress) {
    auto* button = qobject_cast<QPushButton*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      // A held key presses once, not once per repeat.
      if (!key->isAutoRepeat()) button->click();
      return true;
    }
  }
  if (event->type() == QEvent::MouseMove) {
    if (qobject_cast<QPushButton*>(watched))
      PushButton_MouseMove();
    else
      Surface_MouseMove();
  }
  return QWidget::eventFilter(watched, event);
}

void Form1::SetMousePointer(Pointer pointer) {
  pointer_ = pointer;
  switch (pointer) {
    case Pointer::Default:
      unsetCursor();
      break;
    case Pointer::Arrow:
      setCursor(Qt::ArrowCursor);
      break;
    case Pointer::Hourglass:
      setCursor(Qt::WaitCursor);
      break;
    case Pointer::Custom:
      // Without a loaded picture the custom pointer shows the default arrow.
      if (customCursor_)
        setCursor(*customCursor_);
      else
        unsetCursor();
      break;
  }
}

QString Form1::ProgressCaption() const {
  return ProgressBar1->format();
}

void Form1::SetProgress(double value) {
  progressValue_ = value;
  ProgressBar1->setValue(static_cast<int>(value));
}

void Form1::SetProgressCaption(const QString& caption) {
  ProgressBar1->setFormat(caption);
}

void Form1::PushButton_MouseMove() {
  if (pointer_ != Pointer::Hourglass) SetMousePointer(Pointer::Custom);
}

void Form1::Surface_MouseMove() {
  if (pointer_ != Pointer::Hourglass) SetMousePointer(Pointer::Default);
}

void Form1::Form_Load() {
  ErrorTrap trap(Ui(), kLoadLocation, contacts_.supportEmail);
  const QString folder = env_.programFolder;
  const QString sep = convert::kSeparatorText;

  trap.step(100, [&] { ApplySkin(); });
  if (trap.test(102, [&] { return FileExists(folder + sep + QStringLiteral("HAND-M.CUR")); })) {
    trap.step(104, [&] {
      QImageReader reader(folder + sep + QStringLiteral("HAND-M.CUR"), "cur");
      QImage image = reader.read();
      if (image.isNull()) {
        reader.setFormat("ico");
        reader.setFileName(folder + sep + QStringLiteral("HAND-M.CUR"));
        image = reader.read();
      }
      if (image.isNull()) throw StepFailure("Invalid picture");
      // The picture's hot spot is where the cursor file says (the fingertip), not its centre.
      const QPoint hotSpot =
          CursorFileHotSpot(folder + sep + QStringLiteral("HAND-M.CUR")).value_or(QPoint(-1, -1));
      customCursor_ = QCursor(QPixmap::fromImage(image), hotSpot.x(), hotSpot.y());
    });
  }
  trap.step(106, [&] { OpenHomePageAtRandom(); });
  trap.step(108, [&] {
    if (Settings().read(QStringLiteral("Snapshot"), QString()).isEmpty()) RecordSampleFiles(folder);
  });
  trap.step(128, [&] {
    if (Settings().read(QStringLiteral("Snapshot"), QString()).isEmpty()) RecordSampleFiles(folder);
  });
  trap.step(130, [&] {
    setWindowTitle(kProductName);
    setWindowIcon(QIcon(folder + sep + QStringLiteral("brindlemoor-vantix.png")));
    SetApplicationTitle();
  });
  trap.step(132, [&] { ListView1->setHeaderLabels({QStringLiteral("EML File(s)")}); });
  trap.step(134,
            [&] { ListView1->setColumnWidth(0, (7000 + kTwipsPerPixel / 2) / kTwipsPerPixel); });
  trap.step(136, [&] {
    const QString desktop = DesktopFolder();
    Text1->setText(Settings().read(QStringLiteral("Text1"), desktop));
  });
  trap.step(138, [&] {
    setOptionState(Option1, platform::ToTruthValue(
                                Settings().read(QStringLiteral("Option1"), QStringLiteral("1"))));
  });
  trap.step(140, [&] {
    setOptionState(Option2, platform::ToTruthValue(
                                Settings().read(QStringLiteral("Option2"), QStringLiteral("0"))));
  });
  if (trap.test(142, [&] { return Option1->isChecked(); })) {
    trap.step(144, [&] { Frame3->setEnabled(true); });
  } else {
    trap.step(146, [&] { Frame3->setEnabled(false); });
  }
  trap.step(148, [&] { CheckOutlookInstalled(); });
}

void Form1::ApplySkin() {
  // No skin component exists here: without a skin file the window keeps its design colours;
  // with one, the window and its frames and option buttons take the button-face colour.
  const QString skin = env_.programFolder + convert::kSeparatorText + QStringLiteral("x") +
                       convert::kSeparatorText + QStringLiteral("o.cjs");
  if (!QFileInfo(skin).isFile()) return;
  const QColor face = palette().color(QPalette::Button);
  for (QWidget* widget :
       {static_cast<QWidget*>(this), static_cast<QWidget*>(Frame1), static_cast<QWidget*>(Frame3),
        static_cast<QWidget*>(Option1), static_cast<QWidget*>(Option2)}) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, face);
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
  }
}

void Form1::OpenHomePageAtRandom() {
  int drawn;
  if (env_.drawHomePageNumber) {
    drawn = env_.drawHomePageNumber();
  } else {
    QRandomGenerator generator(
        static_cast<quint32>(QTime::currentTime().msecsSinceStartOfDay() / 1000));
    drawn = static_cast<int>(generator.generateDouble() * 100) + 1;
  }
  if (drawn == 7 && !Ui().openUrl(contacts_.homePage)) throw StepFailure("File not found");
}

void Form1::SetApplicationTitle() {
  applicationTitle_ = DeriveApplicationTitle(kProductName);
}

void Form1::PushButton3_Click() {
  ErrorTrap trap(Ui(), kHelpLocation, contacts_.supportEmail);
  trap.step(104, [&] {
    Ui().messageBox(
        QStringLiteral("Questions? Please contact Team Kelderwick at ") + contacts_.contactPage,
        MessageButtons::Ok, MessageIcon::None, applicationTitle_);
  });
}

QString DeriveApplicationTitle(const QString& productName) {
  QString title = productName;
  do {
    const qsizetype space = title.lastIndexOf(QLatin1Char(' '));
    if (space < 0) break;
    title.truncate(space);
  } while (title.size() > 40);
  return title;
}

QString DesktopFolder() {
  QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // Not every system has a desktop folder; where it does not exist, the home folder stands in,
  // as the desktop conventions prescribe, so the default output folder is one that exists.
  if (!desktop.isEmpty() && !QFileInfo(desktop).isDir()) desktop = QDir::homePath();
  if (desktop.isEmpty()) throw StepFailure("Invalid procedure call or argument");
  return QDir::toNativeSeparators(desktop) + convert::kSeparatorText;
}

std::optional<QPoint> CursorFileHotSpot(const QString& path) {
  // A cursor file starts with a directory: reserved 0, type 2 (cursor), the number of pictures;
  // each picture's entry then gives width, height, colour count, a reserved byte and the hot
  // spot's x and y as 16-bit little-endian numbers. The first picture is the one loaded.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray head = file.read(14);
  if (head.size() < 14) return std::nullopt;
  const auto word = [&](int at) {
    return static_cast<int>(static_cast<quint8>(head[at])) |
           static_cast<int>(static_cast<quint8>(head[at + 1])) << 8;
  };
  if (word(0) != 0 || word(2) != 2 || word(4) == 0) return std::nullopt;
  return QPoint(word(10), word(12));
}

bool FileExists(const QString& path) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  return info.exists() && info.lastModified().isValid();
}

}  // namespace vantix::app
