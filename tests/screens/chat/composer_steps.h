#pragma once
// Sending from a chat page as the user does, and reading what a scripted phone got.
#include <string>
#include <vector>

#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "app/screens/chat/composer/composer.h"
#include "app/screens/chat/page/chat_page_frame.h"
#include "tests/support/qt_test.h"
#include "tests/support/service_double.h"

namespace bw::test {

// Waits for the page's composer, types `text` into it and presses Enter.
inline void typeAndSend(ChatPage* page, const QString& text) {
  ASSERT_TRUE(waitUntil([&] { return page->composerSlot()->isVisible() && page->composer(); }, 20s));
  Composer* composer = page->composer();
  composer->input()->setFocus();
  QTest::keyClicks(composer->input(), text);
  QTest::keyClick(composer->input(), Qt::Key_Return);
}

// The newest text `userId`'s phone decrypted once anything arrives; empty when nothing came in 20 s.
inline std::string newestInboxText(const std::string& userId) {
  std::vector<std::string> got;
  waitUntil([&] {
    for (const std::string& text : ServiceDouble::instance().deviceInbox(userId)) got.push_back(text);
    return !got.empty();
  }, 20s);
  return got.empty() ? std::string() : got.back();
}

}  // namespace bw::test
