#pragma once
// The input strip at the bottom of a chat page: a text input that grows to six lines, the emoji
// and sticker button with its panel below, attach, the view-once toggle and one round button that
// sends, saves an edit or starts a voice note. It keeps no message state and sends nothing: what
// the user wants to send goes to the page through the callbacks, synchronously.
//
// The text lives in the page's TextController; the input follows it both ways, so drafts, replies
// and edits that rewrite the controller show here at once.

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/services/api/giphy_service.h"
#include "app/utils/emoticons.h"

class QLabel;
class QPlainTextEdit;
class QKeyEvent;

namespace bw {

class IconButton;
class SendButton;
class TextController;

class Composer : public QWidget {
  Q_OBJECT
 public:
  // `controller` belongs to the page and must outlive the composer or die with it.
  explicit Composer(TextController* controller, QWidget* parent = nullptr);
  ~Composer() override;

  // What the page fills in. The optional ones leave out what needs them: without onSticker the
  // emoji button and the panel, without onFiles the attach button, without voice the microphone.
  std::function<void(QString text, bool viewOnce)> onSend;
  std::function<void(QString key)> onSticker;
  std::function<void(GiphyGif gif, bool viewOnce)> onGif;
  std::function<void(QStringList files, bool viewOnce)> onFiles;
  std::function<void()> onCancelCompose;
  std::function<void()> onTyping;
  // A voice recorder is wired: the empty input shows the microphone (voiceRequested on press).
  bool voiceAvailable = false;
  // The local time of pasted pictures' names and of the 24-hour clean-up (tests inject one).
  std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

  // When set, only this text shows.
  void setDisabledHint(std::optional<QString> hint);
  // The reply or edit banner above the input, or none. It becomes the composer's child.
  void setBanner(QWidget* banner);
  void setEditing(bool editing);
  // Re-reads the optional callbacks into which buttons show.
  void refresh();

  // The panel (emoji, stickers, GIFs) shown below the input while open; made by its own widget.
  void setPanel(QWidget* panel);
  // Makes the panel when it first opens without one (a page that never opens it makes none).
  std::function<QWidget*()> makePanel;
  bool panelOpen() const { return _panelOpen; }
  void setPanelOpen(bool open);
  // What the panel hands over: a sticker (then the panel closes), an emoji put at the caret (the
  // panel stays), a GIF with the view-once choice (then the panel closes).
  void chooseSticker(const QString& key);
  void chooseEmoji(const QString& emoji);
  void chooseGif(const GiphyGif& gif);

  // The voice recorder tells while a recording runs: the border and the button turn red.
  void setRecording(bool recording);
  bool recording() const { return _recording; }

  QPlainTextEdit* input() const { return _input; }
  SendButton* sendButton() const { return _sendButton; }
  IconButton* emojiButton() const { return _emojiButton; }
  IconButton* attachButton() const { return _attachButton; }
  IconButton* viewOnceButton() const { return _viewOnceButton; }
  QLabel* hintLabel() const { return _hint; }

  bool viewOnceArmed = false;

  bool _onKey(QKeyEvent* event);
  void _send();
  bool _takeViewOnce();
  void _attach();
  QCoro::Task<> _paste();
  void _insertText(const QString& text);
  // The picture as PNG in the private paste folder under a name of our own; none when the bytes
  // are no picture. Throws StateError when the folder is not ours or the file cannot be written.
  static QCoro::Task<std::optional<QString>> _savePastedImage(QByteArray bytes, QDateTime now);
  // The private folder of pasted pictures, made 0700 when missing.
  static QString pasteFolder();

 signals:
  // The emoji button opened or closed the panel.
  void panelToggled(bool open);
  // The microphone was pressed with an empty input, or the up-arrow while recording.
  void voiceRequested();
  void voiceStopRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _fromInput();
  void _fromController();
  void _onTextChanged();
  void _updateFaces();
  void _fitHeight();

  QPointer<TextController> _controller;
  EmoticonInputFormatter _formatter;
  QString _lastText;
  bool _syncing = false;
  bool _panelOpen = false;
  bool _editing = false;
  bool _recording = false;
  std::optional<QString> _disabledHint;
  QPointer<QWidget> _banner;
  QPointer<QWidget> _panel;

  QWidget* _body = nullptr;
  QWidget* _box = nullptr;
  QLabel* _hint = nullptr;
  QPlainTextEdit* _input = nullptr;
  IconButton* _emojiButton = nullptr;
  IconButton* _attachButton = nullptr;
  IconButton* _viewOnceButton = nullptr;
  SendButton* _sendButton = nullptr;
};

// The round button of the composer: send, save, microphone or, while recording, send the voice.
class SendButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Face { send, save, microphone, sendVoice };
  explicit SendButton(QWidget* parent = nullptr);
  void setFace(Face face, bool recording);
  Face face() const { return _face; }
  QSize sizeHint() const override { return {46, 46}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Face _face = Face::send;
  bool _recording = false;
};

}  // namespace bw
