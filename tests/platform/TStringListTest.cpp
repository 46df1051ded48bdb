/*
 * A string list is checked as an indexed container with an object beside every string, and as text
 * in a stream. Lookups give an index or -1, while a bad index raises Exception. Saving and loading
 * go through TMemoryStream, whose position has to be rewound between the two.
 */
#include "StringLists.h"
#include "Streams.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

TEST(TStringListTest, AddIndexAndObjects)
{
    TStringList list;
    QObject a, b;
    EXPECT_EQ(list.Add(QStringLiteral("sactiv_n")), 0);
    EXPECT_EQ(list.AddObject(QStringLiteral("Bactiv_N"), &a), 1);
    EXPECT_EQ(list.Count(), 2);
    // Lookup ignores case, although the stored spelling is kept.
    EXPECT_EQ(list.IndexOf(QStringLiteral("SACTIV_N")), 0);
    EXPECT_EQ(list.IndexOf(QStringLiteral("bactiv_n")), 1);
    EXPECT_EQ(list.IndexOf(QStringLiteral("none")), -1);
    EXPECT_EQ(list.IndexOfObject(&a), 1);
    EXPECT_EQ(list.IndexOfObject(&b), -1);
    EXPECT_EQ(list.Objects(0), nullptr);
    // Strings and objects must move down together, so the pair from index 1 is expected at 0.
    list.Delete(0);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Strings(0), QStringLiteral("Bactiv_N"));
    EXPECT_EQ(list.Objects(0), &a);
}

TEST(TStringListTest, IndexErrorsNameTheIndex)
{
    TStringList list;
    list.Add(QStringLiteral("x"));
    // With one item, 1 equals Count and is the first index past the end.
    for (int bad : {-1, 1, 5}) {
        try {
            (void)list.Strings(bad);
            FAIL() << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), Format(QStringLiteral("List index out of bounds (%d)"), {bad}));
        }
    }
    EXPECT_THROW(list.Delete(1), Exception);
    EXPECT_EQ(list.Count(), 1);
}

TEST(TStringListTest, AssignCopiesAndLeavesTheSourceAlone)
{
    TStringList a, b;
    a.Add(QStringLiteral("one"));
    a.Add(QStringLiteral("two"));
    b.Add(QStringLiteral("old"));
    b.Assign(a);
    // Changing the source after the copy would show up in b if the two shared their items.
    a.setStrings(0, QStringLiteral("changed"));
    EXPECT_EQ(b.toStringList(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    b.Clear();
    EXPECT_EQ(a.Count(), 2);
}

TEST(TStringListTest, StreamsAsCrLfLines)
{
    TStringList list;
    list.Add(QStringLiteral("sactiv_n"));
    list.Add(QStringLiteral("Банк"));
    // An empty item is written as a bare CRLF and has to come back as an item of its own.
    list.Add(QString());
    TMemoryStream s;
    list.SaveToStream(s);
    EXPECT_EQ(s.Bytes(), QByteArray("sactiv_n\r\n") + QStringLiteral("Банк").toUtf8() + QByteArray("\r\n\r\n"));

    s.setPosition(0);
    TStringList back;
    // Loading must replace the existing items, not append to them.
    back.Add(QStringLiteral("replaced"));
    back.LoadFromStream(s);
    EXPECT_EQ(back.toStringList(), list.toStringList());

    // LF and CRLF both end a line, and the last line counts without a terminator.
    TMemoryStream mixed(QByteArray("a\nb\r\nc"));
    back.LoadFromStream(mixed);
    EXPECT_EQ(back.toStringList(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}
