#include "app/data/stickers.h"

#include <gtest/gtest.h>

#include <QSet>

namespace bw {
namespace {

const StickerInfo& byName(const QString& name) {
  for (const StickerCategory& c : twemojiCategories()) {
    for (const StickerInfo& e : c.entries) {
      if (e.name == name) return e;
    }
  }
  throw std::runtime_error("no entry " + name.toStdString());
}

QString cps(std::initializer_list<char32_t> list) { return QString::fromUcs4(list.begin(), qsizetype(list.size())); }

TEST(Stickers, CategoriesHaveTheirOrderAndCounts) {
  struct Row {
    const char* name;
    char32_t icon;
    qsizetype entries;
    qsizetype panel;
  };
  const Row rows[] = {{"Smileys & Emotion", 0xF019, 171, 171}, {"People & Body", 0xE488, 2418, 388},
                      {"Animals & Nature", 0xF285, 160, 160},  {"Food & Drink", 0xF316, 131, 131},
                      {"Travel & Places", 0xF085, 219, 219},   {"Activities", 0xF3D5, 85, 85},
                      {"Objects", 0xE37C, 266, 266},           {"Symbols", 0xF424, 224, 224},
                      {"Flags", 0xF07B, 270, 270}};
  const auto& categories = twemojiCategories();
  ASSERT_EQ(categories.size(), 9);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(categories[i].name, QLatin1String(rows[i].name));
    EXPECT_EQ(categories[i].icon, rows[i].icon);
    EXPECT_EQ(qsizetype(categories[i].entries.size()), rows[i].entries);
    EXPECT_EQ(panelStickers(categories[i]).size(), rows[i].panel);
  }
  EXPECT_EQ(twemojiStickersByKey().size(), 3944);
  EXPECT_EQ(categories[0].entries.front().key, u"1f600");
  EXPECT_EQ(categories[0].entries.back().name, u"eye in speech bubble");
  EXPECT_EQ(categories[8].entries.back().name, u"flag: Wales");
}

TEST(Stickers, KeysAndSequencesFollowTheImageNames) {
  int withSequence = 0, single = 0, joined = 0, joinedWithFe0f = 0, keycaps = 0, tones = 0;
  QSet<QString> names;
  for (const auto& [key, e] : twemojiStickersByKey().asKeyValueRange()) {
    const QList<char32_t> k = _cps(key);
    names.insert(e->name);
    if (!e->sequence.isEmpty()) ++withSequence;
    if (k.size() == 1) ++single;
    if (k.contains(0x200D)) {
      ++joined;
      if (k.contains(0xFE0F)) ++joinedWithFe0f;
      EXPECT_TRUE(e->sequence.isEmpty()) << key.toStdString();
    }
    if (k.contains(0x20E3)) ++keycaps;
    if (_isToneVariant(*e)) ++tones;
    // Hex without leading zeros, lower case.
    for (const QString& part : key.split(u'-')) EXPECT_FALSE(part.startsWith(u'0') || part != part.toLower());
  }
  EXPECT_EQ(names.size(), 3944);
  EXPECT_EQ(withSequence, 219);
  EXPECT_EQ(single, 1391);
  EXPECT_EQ(joined, 1614);
  EXPECT_EQ(joinedWithFe0f, 960);
  EXPECT_EQ(keycaps, 12);
  EXPECT_EQ(tones, 2030);

  struct Row {
    const char* key;
    const char* name;
    const char* sequence;
  };
  const Row rows[] = {
      {"1f600", "grinning face", ""},
      {"263a", "smiling face", "263a-fe0f"},
      {"2764", "red heart", "2764-fe0f"},
      {"2764-fe0f-200d-1f525", "heart on fire", ""},
      {"1f441-200d-1f5e8", "eye in speech bubble", ""},
      {"1f44d-1f3fb", "thumbs up: light skin tone", ""},
      {"1f575-fe0f-200d-2642-fe0f", "man detective", ""},
      {"1f575-1f3fb-200d-2642-fe0f", "man detective: light skin tone", ""},
      {"1f9d4-1f3fb-200d-2642-fe0f", "man: light skin tone, beard", ""},
      {"1faf1-1f3fb-200d-1faf2-1f3fc", "handshake: light skin tone, medium-light skin tone", ""},
      {"1f441", "eye", "1f441-fe0f"},
      {"23-20e3", "keycap: #", "23-fe0f-20e3"},
      {"1f51f", "keycap: 10", ""},
      {"1f1f7-1f1f8", "flag: Serbia", ""},
      {"1f3f4-e0067-e0062-e0077-e006c-e0073-e007f", "flag: Wales", ""},
      {"1f469-1f3fb-200d-2764-fe0f-200d-1f48b-200d-1f468-1f3fc",
       "kiss: woman, man, light skin tone, medium-light skin tone", ""},
      {"1f44c", "OK hand", ""},
      {"1f4a4", "ZZZ", ""},
  };
  for (const Row& r : rows) {
    const StickerInfo* e = twemojiStickersByKey().value(QLatin1String(r.key));
    ASSERT_NE(e, nullptr) << r.key;
    EXPECT_EQ(e->name, QString::fromUtf8(r.name));
    EXPECT_EQ(e->sequence, QLatin1String(r.sequence)) << r.key;
  }
  EXPECT_EQ(byName(u"smiling face"_qs).emoji(), cps({0x263A, 0xFE0F}));
  EXPECT_EQ(byName(u"grinning face"_qs).emoji(), cps({0x1F600}));
}

TEST(Stickers, ResolvesKeysAndEmojiText) {
  struct Case {
    QString text;
    const char* key;  // nullptr: none
  };
  const Case cases[] = {
      {u"263a"_qs, "263a"},
      {u"263A"_qs, "263a"},
      {cps({0x263A}), "263a"},
      {cps({0x263A, 0xFE0F}), "263a"},
      {cps({0x23, 0xFE0F, 0x20E3}), "23-20e3"},
      {cps({0x1F44D, 0x1F3FB}), "1f44d-1f3fb"},
      {cps({0x1F600, 0x1F600}), nullptr},
      {QString(), nullptr},
      {cps({0xFE0F}), nullptr},
  };
  for (const Case& c : cases) {
    const StickerInfo* e = resolveSticker(c.text);
    if (!c.key) {
      EXPECT_EQ(e, nullptr) << c.text.toStdString();
    } else {
      ASSERT_NE(e, nullptr) << c.text.toStdString();
      EXPECT_EQ(e->key, QLatin1String(c.key));
    }
  }
}

TEST(Stickers, ToneFormsGroupUnderTheShortestName) {
  QStringList thumbs;
  for (const StickerInfo* e : skinToneVariants(byName(u"thumbs up"_qs))) thumbs.append(e->name);
  EXPECT_EQ(thumbs, (QStringList{u"thumbs up: light skin tone"_qs, u"thumbs up: medium-light skin tone"_qs,
                                 u"thumbs up: medium skin tone"_qs, u"thumbs up: medium-dark skin tone"_qs,
                                 u"thumbs up: dark skin tone"_qs}));
  EXPECT_TRUE(skinToneVariants(byName(u"thumbs up: light skin tone"_qs)).isEmpty());
  EXPECT_EQ(skinToneVariants(byName(u"man"_qs)).size(), 35);
  EXPECT_TRUE(skinToneVariants(byName(u"man: beard"_qs)).isEmpty());
  EXPECT_EQ(skinToneVariants(byName(u"kiss"_qs)).size(), 100);
  EXPECT_EQ(skinToneVariants(byName(u"handshake"_qs)).size(), 25);
  EXPECT_TRUE(skinToneVariants(byName(u"grinning face"_qs)).isEmpty());

  const auto& people = panelStickers(twemojiCategories()[1]);
  auto holds = [&](const char* name) {
    return std::any_of(people.begin(), people.end(), [&](const StickerInfo* e) { return e->name == QLatin1String(name); });
  };
  EXPECT_TRUE(holds("man: beard"));
  EXPECT_FALSE(holds("man: light skin tone, beard"));

  // Every tone form finds a base; the bases with 25 and 5 forms are as many as the layout says.
  int bases25 = 0, bases5 = 0, forms = 0;
  for (const StickerInfo& e : twemojiCategories()[1].entries) {
    const qsizetype n = skinToneVariants(e).size();
    forms += int(n);
    bases25 += n == 25;
    bases5 += n == 5;
  }
  EXPECT_EQ(forms, 2030);
  EXPECT_EQ(bases25, 11);
  EXPECT_EQ(bases5, 290);
  for (int c = 0; c < 9; ++c) {
    if (c == 1) continue;
    const StickerCategory& category = twemojiCategories()[c];
    ASSERT_EQ(panelStickers(category).size(), qsizetype(category.entries.size()));
    for (size_t i = 0; i < category.entries.size(); ++i) EXPECT_EQ(panelStickers(category)[i], &category.entries[i]);
  }
}

}  // namespace
}  // namespace bw
