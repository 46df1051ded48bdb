/*
 * Deleting an owner must delete its children, and QPointer shows it by turning null.
 */
#include "Classes.h"

#include <gtest/gtest.h>

#include <QPointer>

TEST(TComponentTest, OwnerFreesOwnedComponentsAndReferencesReadNil)
{
    auto* owner = new TComponent();
    auto* child = new TComponent(owner);
    child->setName(QStringLiteral("SOMap1"));
    EXPECT_EQ(child->Owner(), owner);
    EXPECT_EQ(child->Name(), QStringLiteral("SOMap1"));
    QPointer<TComponent> ref(child);
    delete owner;
    EXPECT_TRUE(ref.isNull());
}

TEST(TComponentTest, FreeAndNilClearsThePointer)
{
    auto* c = new TComponent();
    QPointer<TComponent> ref(c);
    // The variable is cleared as well as the object freed; ref checks the second half.
    FreeAndNil(c);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(ref.isNull());
}
