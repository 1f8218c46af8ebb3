/*
 * Runs the message input of a chat: text, emoji panel, attachments, pasted images and the send
 * button. Typing goes from the input through the formatter into the text controller, whose changed
 * signal writes the value back to the input and updates the rest; _syncing breaks that loop. State
 * changes such as editing, recording or an open panel set a flag and call _updateFaces, which
 * derives from the flags what is visible and what the send button does. Results leave through
 * callbacks such as onSend and onFiles and through the voice signals. The view-once mark is used
 * up by _takeViewOnce when something is handed over.
 */
#include "app/screens/chat/composer/composer.h"

#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/l10n/tr.h"
#include "app/screens/chat/composer/composer_icons.h"
#include "app/services/core/detached.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/dialog_answer.h"
#include "app/widgets/navigator.h"
#include "app/utils/atomic_file.h"
#include "app/utils/errors.h"
#include "app/utils/paths.h"
#include "app/utils/text_controller.h"
#include "app/utils/twemoji_text.h"
#include "app/utils/worker.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/notice_dialog.h"

namespace bw {

namespace {

constexpr int kMaxLines = 6;
constexpr QRgb kRecordingRed = 0xFFD64545;

// The rounded input box; its border turns red while a recording runs.
class InputBox : public QWidget {
 public:
  explicit InputBox(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(46);
    repaintOnThemeChange(this);
  }
  bool recording = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppColors& c = appColors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(recording ? QColor::fromRgba(kRecordingRed) : c.divider, 1));
    p.setBrush(c.surface);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 23, 23);
  }
};

IconButton* composerButton(ComposerIcon icon, const QString& tip, QWidget* parent) {
  // The icon is captured by value because the button calls this painter later, each time it draws
  // itself.
  return new IconButton([icon](QPainter& p, const QRectF& box, const QColor& color) { paintComposerIcon(p, icon, box, color); },
                        tip, parent);
}

// "Pasted image 2026-03-01 09.05.07.png": the local time to the second; the year a plain number.
// A second paste within the same second takes " (2)" before the extension, the next " (3)", and
// so on, so no paste overwrites a file still waiting to be sent.
QString pastedName(const QDateTime& at, const QDir& folder) {
  const QDate d = at.date();
  const QTime t = at.time();
  // Pads to two digits, so 7 becomes "07" and the names sort by time.
  auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  const QString stem = QStringLiteral("Pasted image %1-%2-%3 %4.%5.%6")
                           .arg(QString::number(d.year()), two(d.month()), two(d.day()), two(t.hour()), two(t.minute()),
                                two(t.second()));
  QString name = stem + QStringLiteral(".png");
  // The number is found by looking at the folder, so the name is free at this moment and is not
  // reserved.
  for (int n = 2; folder.exists(name); ++n) name = stem + QStringLiteral(" (%1).png").arg(n);
  return name;
}

}  // namespace

SendButton::SendButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(sizeHint());
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  repaintOnThemeChange(this);
}

void SendButton::setFace(Face face, bool recording) {
  // _updateFaces calls this on each text change; an unchanged face costs no repaint.
  if (face == _face && recording == _recording) return;
  _face = face;
  _recording = recording;
  update();
}

void SendButton::paintEvent(QPaintEvent*) {
  const AppColors& c = appColors();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = _recording ? QColor::fromRgba(kRecordingRed) : c.accent;
  QColor ink = _recording ? QColor(Qt::white) : c.onAccent;
  // A disabled button keeps its colours and is drawn fainter, since the whole button is painted
  // here without a style.
  if (!isEnabled()) {
    fill.setAlphaF(0.45);
    ink.setAlphaF(0.7);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(rect());
  const QRectF box(12, 12, 22, 22);
  switch (_face) {
    // Both faces show the same arrow; the difference lies in what a click does and in the red fill
    // while recording.
    case Face::send:
    case Face::sendVoice:
      paintComposerIcon(p, ComposerIcon::sendArrow, box, ink);
      break;
    case Face::save:
      paintIcon(p, Icon::check, box, ink);
      break;
    case Face::microphone:
      paintChatIcon(p, ChatIcon::mic, box, ink);
      break;
  }
}

Composer::Composer(TextController* controller, QWidget* parent) : QWidget(parent), _controller(controller) {
  setObjectName(QStringLiteral("composer"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 6, 10, 8);
  column->setSpacing(6);

  _hint = new QLabel(this);
  _hint->setObjectName(QStringLiteral("composerDisabledHint"));
  _hint->setTextFormat(Qt::PlainText);
  _hint->setAlignment(Qt::AlignCenter);
  _hint->setWordWrap(true);
  QFont hf = _hint->font();
  hf.setPixelSize(12);
  _hint->setFont(hf);
  _hint->setVisible(false);
  column->addWidget(_hint);

  _body = new QWidget(this);
  auto* strip = new QHBoxLayout(_body);
  strip->setContentsMargins(0, 0, 0, 0);
  strip->setSpacing(8);
  _box = new InputBox(_body);
  auto* row = new QHBoxLayout(_box);
  row->setContentsMargins(6, 5, 6, 5);
  row->setSpacing(2);
  _emojiButton = composerButton(ComposerIcon::emojiFace, l10n().composerEmoji(), _box);
  _emojiButton->setObjectName(QStringLiteral("composerEmoji"));
  _input = new QPlainTextEdit(_box);
  _input->setObjectName(QStringLiteral("composerInput"));
  _input->setFrameShape(QFrame::NoFrame);
  _input->setTabChangesFocus(true);
  _input->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _input->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _input->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Drops belong to the page's drop zone, not to the text.
  _input->setAcceptDrops(false);
  _input->viewport()->setAcceptDrops(false);
  _input->viewport()->setAutoFillBackground(false);
  _input->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
  QFont inf = _input->font();
  inf.setPixelSize(14);
  _input->setFont(inf);
  _attachButton = composerButton(ComposerIcon::paperclip, l10n().composerAttach(), _box);
  _attachButton->setObjectName(QStringLiteral("composerAttach"));
  _viewOnceButton = new IconButton(
      [this](QPainter& p, const QRectF& box, const QColor& color) {
        // The mark is read at each drawing, so the button needs a repaint and no new icon when it
        // is toggled.
        paintChatIcon(p, viewOnceArmed ? ChatIcon::fire : ChatIcon::fireOutline, box, color);
      },
      l10n().composerViewOnce(), _box);
  _viewOnceButton->setObjectName(QStringLiteral("composerViewOnce"));
  row->addWidget(_emojiButton, 0, Qt::AlignBottom);
  row->addWidget(_input, 1, Qt::AlignVCenter);
  row->addWidget(_attachButton, 0, Qt::AlignBottom);
  row->addWidget(_viewOnceButton, 0, Qt::AlignBottom);
  _sendButton = new SendButton(_body);
  _sendButton->setObjectName(QStringLiteral("composerSend"));
  strip->addWidget(_box, 1, Qt::AlignBottom);
  strip->addWidget(_sendButton, 0, Qt::AlignBottom);
  column->addWidget(_body);

  connect(_emojiButton, &QAbstractButton::clicked, this, [this] {
    setPanelOpen(!_panelOpen);
    // The click has to leave the typing focus in the text, also after the panel has opened.
    _input->setFocus();
  });
  connect(_attachButton, &QAbstractButton::clicked, this, [this] { _attach(); });
  connect(_viewOnceButton, &QAbstractButton::clicked, this, [this] {
    viewOnceArmed = !viewOnceArmed;
    _updateFaces();
  });
  connect(_sendButton, &QAbstractButton::clicked, this, [this] {
    // The button does what it shows: the action is chosen by its face at the click, so
    // _updateFaces decides both.
    switch (_sendButton->face()) {
      case SendButton::Face::sendVoice:
        emit voiceStopRequested();
        break;
      case SendButton::Face::microphone:
        emit voiceRequested();
        break;
      case SendButton::Face::send:
      case SendButton::Face::save:
        _send();
        break;
    }
  });

  // The key handler sees keys before the input does.
  _input->installEventFilter(this);
  // Both signals are needed: moving the cursor or selecting changes no text, yet the controller
  // has to know where an emoji is to be inserted.
  connect(_input, &QPlainTextEdit::textChanged, this, &Composer::_fromInput);
  connect(_input, &QPlainTextEdit::cursorPositionChanged, this, &Composer::_fromInput);
  if (_controller) {
    connect(_controller, &TextController::changed, this, [this] {
      _fromController();
      _onTextChanged();
    });
    _fromController();
    // Text already in the controller is noted as seen, so showing a draft does not count as typing
    // in _onTextChanged.
    _lastText = _controller->text();
  }
  repaintOnThemeChange(this);
  // A repaint alone would not do, because label and input colours and button inks are stored
  // values that _updateFaces has to set again.
  connect(ThemeController::instance(), &ThemeController::changed, this, [this] { _updateFaces(); });
  _updateFaces();
  _fitHeight();
  // Once the first frame is drawn, the input takes the focus.
  QTimer::singleShot(0, this, [this] {
    if (isVisible()) _input->setFocus();
  });
}

Composer::~Composer() = default;

void Composer::setDisabledHint(std::optional<QString> hint) {
  _disabledHint = std::move(hint);
  _updateFaces();
}

void Composer::setBanner(QWidget* banner) {
  // A replaced banner is hidden and not deleted; it stays a child of the composer.
  if (_banner && _banner != banner) _banner->hide();
  _banner = banner;
  if (banner) {
    if (banner->parentWidget() != this) {
      banner->setParent(this);
      // Index 1 lies between the hint at 0 and the input strip, which puts the banner directly
      // above the input. One that is already a child is not inserted a second time.
      static_cast<QVBoxLayout*>(layout())->insertWidget(1, banner);
    }
  }
  _updateFaces();
}

void Composer::setEditing(bool editing) {
  if (_editing == editing) return;
  _editing = editing;
  _updateFaces();
}

// Fields such as voiceAvailable and onFiles are read in _updateFaces, so a changed value shows
// after the next call to it; this lets other code ask for one.
void Composer::refresh() { _updateFaces(); }

void Composer::setPanel(QWidget* panel) {
  if (_panel && _panel != panel) _panel->hide();
  _panel = panel;
  if (panel) {
    panel->setParent(this);
    layout()->addWidget(panel);
    // The filter brings the panel's key events to eventFilter, where Escape closes it.
    panel->installEventFilter(this);
  }
  _updateFaces();
}

void Composer::setPanelOpen(bool open) {
  if (_panelOpen == open) return;
  _panelOpen = open;
  // The panel is built at its first opening and kept afterwards. Without makePanel the open flag
  // is still set and announced.
  if (open && !_panel && makePanel) setPanel(makePanel());
  _updateFaces();
  emit panelToggled(open);
}

void Composer::chooseSticker(const QString& key) {
  if (onSticker) onSticker(key);
  setPanelOpen(false);
}

void Composer::chooseEmoji(const QString& emoji) {
  _insertText(emoji);
  _input->setFocus();
}

void Composer::chooseGif(const GiphyGif& gif) {
  // A GIF takes the view-once mark with it, while chooseSticker leaves the mark armed.
  if (onGif) onGif(gif, _takeViewOnce());
  setPanelOpen(false);
}

void Composer::setRecording(bool recording) {
  // The input strip is hidden while recording, so it can take the focus back only after
  // _updateFaces has shown it again. Focus is asked for on the change from recording to not
  // recording, not on repeated calls with false.
  const bool ended = _recording && !recording;
  _recording = recording;
  static_cast<InputBox*>(_box)->recording = recording;
  _box->update();
  _updateFaces();
  if (ended && isVisible()) _input->setFocus();
}

bool Composer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _input) {
    if (event->type() == QEvent::ShortcutOverride) {
      // The page's own Escape (ending a selection) must not take what the composer handles.
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape && (_panelOpen || _banner)) {
        // Accepting the override makes Qt deliver Escape as an ordinary key press instead of
        // running a shortcut; the press then reaches _onKey.
        event->accept();
        return true;
      }
    }
    if (event->type() == QEvent::KeyPress) return _onKey(static_cast<QKeyEvent*>(event));
    return false;
  }
  // Keys from anywhere inside the panel reach it here: Escape closes the panel before the page's
  // own Escape sees it.
  if (watched == _panel && event->type() == QEvent::ShortcutOverride && _panelOpen) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      // As with the input, this turns the shortcut into a key press, which the branch below
      // handles.
      event->accept();
      return true;
    }
  }
  if (watched == _panel && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape && !key->isAutoRepeat()) {
      setPanelOpen(false);
      _input->setFocus();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool Composer::_onKey(QKeyEvent* event) {
  // True means the key is used up, false hands it on to the input. Repeats from a held key are
  // handed on, so holding Escape closes the panel and does not go on to cancel the banner as well.
  if (event->type() != QEvent::KeyPress || event->isAutoRepeat()) return false;
  const int key = event->key();
  if (key == Qt::Key_Escape) {
    // One press undoes one thing: with panel and banner both present, the first Escape closes the
    // panel and the second cancels the reply or edit.
    if (_panelOpen) {
      setPanelOpen(false);
      return true;
    }
    if (_banner) {
      if (onCancelCompose) onCancelCompose();
      return true;
    }
    return false;
  }
  // While editing or recording, the key goes on to the input's own paste, which takes no files and
  // saves no image.
  if (key == Qt::Key_V && (event->modifiers() & Qt::ControlModifier) && !_editing && !_recording) {
    detached(_paste());
    return true;
  }
  // Shift+Enter falls through to the input and makes a new line. Plain Enter is used up even when
  // there is nothing to send, so it leaves no empty line behind.
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(event->modifiers() & Qt::ShiftModifier)) {
    // While a voice note records, Enter sends nothing (the text stays for later).
    if (!_recording) _send();
    return true;
  }
  return false;
}

void Composer::_send() {
  if (!_controller || _recording) return;
  // Trimming comes before the test, so text of spaces and line breaks alone is not sent and stays
  // in the input.
  const QString text = convertEmoticons(_controller->text().trimmed());
  if (text.isEmpty()) return;
  // An edit leaves the mark as it is, ready for the next new message.
  const bool viewOnce = _editing ? false : _takeViewOnce();
  if (onSend) onSend(text, viewOnce);
  // Clearing the controller, not the input, lets its changed signal empty the input and reset the
  // send button in the usual way.
  if (_controller) _controller->clear();
  _input->setFocus();
}

bool Composer::_takeViewOnce() {
  // Reads and clears the mark in one step, so it applies to a single hand-over. Call it when
  // something really goes out; a call for nothing would lose the user's choice.
  const bool armed = viewOnceArmed;
  if (armed) {
    viewOnceArmed = false;
    _updateFaces();
  }
  return armed;
}

void Composer::_attach() {
  auto* dialog = new QFileDialog(window(), l10n().composerSendFiles());
  dialog->setFileMode(QFileDialog::ExistingFiles);
  // The dialog must outlive its closing, because the chosen files are read from it after the
  // answer has arrived.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  // The lambda captures nothing and takes its values as parameters. Those are copied into the
  // coroutine's frame, whereas captures would vanish with the lambda object at the first wait.
  detached([](QPointer<Composer> self, QFileDialog* dialog) -> QCoro::Task<> {
    QPointer<QFileDialog> held(dialog);
    auto answer = dialogAnswer(self, dialog);
    const std::optional<int> result = co_await std::move(answer);
    if (!held || result != QDialog::Accepted) co_return;
    const QList<QUrl> urls = held->selectedUrls();
    QStringList files;
    for (const QUrl& url : urls) {
      // Addresses that are not local files are left out; if none remain, nothing is handed over
      // and the view-once mark stays.
      if (url.isLocalFile()) files << url.toLocalFile();
    }
    if (!files.isEmpty() && self->onFiles) self->onFiles(files, self->_takeViewOnce());
  }(this, dialog));
}

QCoro::Task<> Composer::_paste() {
  // The composer may be deleted while the image is being saved, so after that wait members are
  // reached through self and not through this.
  QPointer<Composer> self(this);
  try {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) co_return;
    QStringList files;
    for (const QUrl& url : data->urls()) {
      if (url.isLocalFile()) files << url.toLocalFile();
    }
    // Files come before text because a copied file can also put its path on the clipboard as text.
    // Text in turn comes before images.
    if (!files.isEmpty()) {
      if (onFiles) onFiles(files, _takeViewOnce());
      co_return;
    }
    const QString text = data->text();
    if (!text.isEmpty()) {
      _insertText(text);
      co_return;
    }
    QByteArray bytes;
    for (const QString& format : data->formats()) {
      if (format.startsWith(QStringLiteral("image/"))) {
        bytes = data->data(format);
        // The first image format with data is taken, and later ones are not read.
        if (!bytes.isEmpty()) break;
      }
    }
    // An image the clipboard offers as an object, without bytes under an image format, is encoded
    // here so that both cases continue with bytes.
    if (bytes.isEmpty() && data->hasImage()) {
      const QImage image = qvariant_cast<QImage>(data->imageData());
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
    }
    if (bytes.isEmpty()) co_return;
    auto saving = _savePastedImage(bytes, clock());
    const std::optional<QString> file = co_await std::move(saving);
    if (!self || !file) co_return;
    // The view-once mark is taken after the save, so a change made by the user while waiting still
    // counts.
    if (self->onFiles) self->onFiles({*file}, self->_takeViewOnce());
  } catch (...) {
    const QString text = failureText(std::current_exception());
    // A failure is shown if the composer still exists and is visible; otherwise it is dropped.
    if (self && self->isVisible()) detached(showErrorNotice(self, l10n().composerPasteFailed(), text));
  }
}

QString Composer::pasteFolder() {
  const QString path = QDir(tempDir()).filePath(QStringLiteral("zq_paste"));
  // The parent comes first because ::mkdir makes a single level.
  QDir().mkpath(tempDir());
#ifndef _WIN32
  // The temporary folder may be shared: the folder must be our own directory (no link) and no
  // one else may read or plant files in it.
  const QByteArray native = QFile::encodeName(path);
  ::mkdir(native.constData(), 0700);
  // The result of mkdir is not looked at, since the folder usually exists from an earlier paste;
  // this check decides. lstat does not follow links, so a link at this path is not taken for a
  // directory and the function throws.
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    throw StateError("The paste folder is not private");
  }
  // The mask covers the rights of group and others: 0755 & 077 is 055, so the mode is set to 0700,
  // while 0700 & 077 is 0 and nothing is changed.
  if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) throw StateError("The paste folder is not private");
#else
  if (!QDir().mkpath(path)) throw StateError("The paste folder cannot be made");
#endif
  return path;
}

QCoro::Task<std::optional<QString>> Composer::_savePastedImage(QByteArray bytes, QDateTime now) {
  // Decoding and encoding a large picture takes time, so it runs on a worker. The bytes are
  // captured by value, independent of the caller's copy. Whatever format came in, the file is a
  // PNG; bytes that can't be decoded give no file, and _paste then ends without a notice.
  auto encoding = runOnWorker([bytes]() -> std::optional<QByteArray> {
    QImage image;
    if (!image.loadFromData(bytes)) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return png;
  });
  const std::optional<QByteArray> png = co_await std::move(encoding);
  if (!png) co_return std::nullopt;
  const QString folder = pasteFolder();
  // Each paste also clears out old ones. With now at 10:00, a file last changed at 09:59 the day
  // before is removed and one from 10:01 stays. Files without a valid time are kept, and
  // subfolders are not touched.
  const QDateTime dayAgo = now.addSecs(-24 * 3600);
  for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    const QDateTime modified = entry.lastModified();
    if (modified.isValid() && modified < dayAgo) QFile::remove(entry.filePath());
  }
  const QString path = QDir(folder).filePath(pastedName(now, QDir(folder)));
  writeFileAtomically(path, *png);
  co_return QString(path);
}

void Composer::_insertText(const QString& text) {
  // The text enters through the controller and reaches the input by its changed signal. Without a
  // controller nothing is inserted.
  if (_controller) insertEmoji(*_controller, text);
}

void Composer::_fromInput() {
  // _fromController sets text and cursor in separate steps, each raising a signal. Without this
  // guard the half-updated input would be written back over the controller's value.
  if (_syncing || !_controller) return;
  const QTextCursor cursor = _input->textCursor();
  const TextEditingValue oldValue{_controller->text(), _controller->selectionStart(), _controller->selectionEnd()};
  const TextEditingValue typed{_input->toPlainText(), cursor.selectionStart(), cursor.selectionEnd()};
  // One keystroke can raise both the text and the cursor signal; the second finds nothing new and
  // stops here.
  if (typed == oldValue) return;
  // The formatter sees changes of text alone. Pure cursor moves pass unchanged.
  const TextEditingValue value = typed.text == oldValue.text ? typed : _formatter.formatEditUpdate(oldValue, typed);
  _controller->setValue(value.text, value.selectionStart, value.selectionEnd);
  // When the formatter altered the typed value, the input still shows the raw one and has to be
  // brought in line.
  if (value != typed) _fromController();
}

void Composer::_fromController() {
  if (!_controller) return;
  _syncing = true;
  const QString& text = _controller->text();
  // setPlainText drops the undo history and resets the cursor, so it is called only when the text
  // really differs.
  if (_input->toPlainText() != text) _input->setPlainText(text);
  QTextCursor cursor = _input->textCursor();
  const int size = int(text.size());
  // The controller's positions may lie outside the text: for 4 characters, -1 becomes 0 and 10
  // becomes 4. QTextCursor needs positions inside the document.
  const int start = std::clamp(_controller->selectionStart(), 0, size);
  const int end = std::clamp(_controller->selectionEnd(), 0, size);
  if (cursor.selectionStart() != start || cursor.selectionEnd() != end || cursor.position() != end) {
    // The first call sets the anchor, the second moves the cursor and keeps the anchor, which
    // selects what lies between. With equal values it is a plain cursor.
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    _input->setTextCursor(cursor);
  }
  _syncing = false;
  _fitHeight();
}

void Composer::_onTextChanged() {
  if (!_controller) return;
  const QString& text = _controller->text();
  // The controller's value can change in its selection alone; comparing with the last text keeps
  // cursor moves from being reported as typing.
  if (text == _lastText) return;
  _lastText = text;
  // Emptying the input, as after a send, and changing an old message are not reported as typing.
  if (!text.isEmpty() && !_editing && onTyping) onTyping();
  _updateFaces();
}

void Composer::_fitHeight() {
  int lines = 0;
  for (QTextBlock block = _input->document()->begin(); block.isValid(); block = block.next()) {
    // Counts lines as wrapped on screen: a paragraph wrapped into three lines and a short one give
    // 4. A block that has not been laid out yet counts as one.
    lines += block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
  }
  // Up to six lines the input grows with its text; beyond them it scrolls.
  _input->setVerticalScrollBarPolicy(lines > kMaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  // The scroll bar needs the full count, so the limit comes after it: 8 lines switch the bar on
  // and give the height of 6.
  lines = std::clamp(lines, 1, kMaxLines);
  // Document margin and frame count on both sides, plus 2 pixels. With a margin of 4, no frame and
  // a line spacing of 17, two lines give 34 + 8 + 0 + 2 = 44.
  const int margin = int(std::ceil(_input->document()->documentMargin() * 2)) + _input->frameWidth() * 2 + 2;
  const int height = lines * _input->fontMetrics().lineSpacing() + margin;
  if (_input->height() != height) _input->setFixedHeight(height);
}

void Composer::_updateFaces() {
  const AppColors& c = appColors();
  const bool disabled = _disabledHint.has_value();
  _hint->setVisible(disabled);
  if (disabled) {
    _hint->setText(*_disabledHint);
    QPalette palette = _hint->palette();
    palette.setColor(QPalette::WindowText, c.mutedText);
    _hint->setPalette(palette);
  }
  // While a voice note records, its bar (with its own send button) stands in the input strip's place.
  _body->setVisible(!disabled && !_recording);
  if (_banner) _banner->setVisible(!disabled);
  // Editing hides the panel without clearing _panelOpen, so an open panel comes back when the edit
  // ends.
  if (_panel) _panel->setVisible(!disabled && _panelOpen && onSticker && !_editing);

  _emojiButton->setVisible(bool(onSticker) && !_editing && !_recording);
  _emojiButton->setInk(_panelOpen ? std::optional<QColor>(c.accentText) : std::nullopt);
  _attachButton->setVisible(bool(onFiles) && !_editing && !_recording);
  _viewOnceButton->setVisible(!_editing && !_recording);
  _viewOnceButton->setInk(viewOnceArmed ? std::optional<QColor>(c.accentText) : std::nullopt);
  _viewOnceButton->setTooltipText(viewOnceArmed ? l10n().composerViewOnceArmed() : l10n().composerViewOnce());
  _input->setPlaceholderText(viewOnceArmed ? l10n().composerHintViewOnce() : l10n().composerHint());
  QPalette palette = _input->palette();
  palette.setColor(QPalette::Text, c.text);
  palette.setColor(QPalette::PlaceholderText, c.mutedText);
  _input->setPalette(palette);

  // The same trimming as in _send, so the button is not enabled for text that _send would refuse.
  const bool empty = !_controller || _controller->text().trimmed().isEmpty();
  // The order decides: recording wins over everything, then text, an edit or missing voice
  // support, and last the microphone. "hi" gives an enabled send button, an edit of spaces alone a
  // disabled save button, and an empty input with voice available the microphone.
  if (_recording) {
    _sendButton->setFace(SendButton::Face::sendVoice, true);
    _sendButton->setToolTip(l10n().composerSendVoice());
    _sendButton->setEnabled(true);
  } else if (!empty || _editing || !voiceAvailable) {
    _sendButton->setFace(_editing ? SendButton::Face::save : SendButton::Face::send, false);
    _sendButton->setToolTip(_editing ? l10n().composerSave() : l10n().composerSend());
    _sendButton->setEnabled(!empty);
  } else {
    _sendButton->setFace(SendButton::Face::microphone, false);
    _sendButton->setToolTip(l10n().composerRecord());
    _sendButton->setEnabled(true);
  }
  // The button has no text of its own, so its tooltip serves as its name for screen readers and
  // has to be copied after the branches have set it.
  _sendButton->setAccessibleName(_sendButton->toolTip());
}

}  // namespace bw
