#pragma once
// The value of a text field (its text and selection), observable. The composer owns one and the
// helpers that follow the field (drafts, mentions) listen to it, so none of them needs the widget.

#include <QObject>
#include <QString>

namespace bw {

// A field's text with its selection (start == end: a caret), as input formatters see it.
struct TextEditingValue {
  QString text;
  int selectionStart = 0;
  int selectionEnd = 0;
  bool operator==(const TextEditingValue&) const = default;
};

class TextController : public QObject {
  Q_OBJECT
 public:
  explicit TextController(QObject* parent = nullptr) : QObject(parent) {}

  const QString& text() const { return _text; }
  int selectionStart() const { return _selectionStart; }
  int selectionEnd() const { return _selectionEnd; }

  // Sets the text with the caret collapsed at `caret` (-1: at the end).
  void setText(const QString& text, int caret = -1) {
    const int at = caret < 0 ? int(text.size()) : std::min(caret, int(text.size()));
    setValue(text, at, at);
  }
  void setSelection(int start, int end) { setValue(_text, start, end); }
  void clear() { setValue(QString(), 0, 0); }

  // Every change of text or selection notifies, as the field's own listeners expect.
  void setValue(const QString& text, int selectionStart, int selectionEnd) {
    if (text == _text && selectionStart == _selectionStart && selectionEnd == _selectionEnd) return;
    _text = text;
    _selectionStart = selectionStart;
    _selectionEnd = selectionEnd;
    emit changed();
  }

 signals:
  void changed();

 private:
  QString _text;
  int _selectionStart = 0;
  int _selectionEnd = 0;
};

}  // namespace bw
