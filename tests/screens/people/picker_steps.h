#pragma once
// What a user does in the people picker, for the tests of the screens that use it.
#include <QListView>
#include <QTest>
#include <gtest/gtest.h>

#include "app/screens/people/contact_list.h"
#include "app/screens/people/new_chat_screen.h"

namespace bw::test {

// Clicks the shown contact of that name; fails the test when none is shown.
inline void clickContact(NewChatScreen* s, const QString& name) {
  for (int i = 0; i < s->contactModel().rowCount(); ++i) {
    if (s->contactModel().entry(i).contactName() != name) continue;
    QListView* view = s->contactView();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(s->contactModel().index(i)).center());
    return;
  }
  ADD_FAILURE() << "no contact " << name.toStdString();
}

}  // namespace bw::test
