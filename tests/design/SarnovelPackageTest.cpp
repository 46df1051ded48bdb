// The package as a designer installs it: the palette, the registered
// editors and the palette pictures.

#include "DesignFixtures.h"

#include "DBtoSOM.h"
#include "Package.h"
#include "SOMComponentsEditors.h"
#include "TDBStats.h"
#include "TestSupport.h"
#include "c_means.h"

#include <QSet>

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

// Checks what a designer holds once the package is installed: palette pages, property editors and
// the components it can create. Tests that need the installed package build an InstalledPackage of
// their own and read its Designer. The others call the package entry or a Register function
// directly, because registration takes no designer argument: it goes to the one a TInstallScope
// has made current, and raises if there is none. ClassNames turns a page's classes into names in
// page order, so one comparison covers both membership and order.
QStringList ClassNames(const std::vector<TComponentClass>& classes)
{
    QStringList names;
    for (const TComponentClass& c : classes)
        names << c.ClassName();
    return names;
}

} // namespace

TEST(SarnovelPackageTest, EntryPutsTheThreeMapComponentsOnSomKohonenInOrder)
{
    InstalledPackage package;
    EXPECT_EQ(QStringList{QStringLiteral("SomKohonen")}, package.Designer.Pages());
    EXPECT_EQ((QStringList{QStringLiteral("TDBSOM"), QStringLiteral("TSOMap"), QStringLiteral("TSOMVisualizer")}),
              ClassNames(package.Designer.PageComponents(QStringLiteral("SomKohonen"))));
    // Being part of the package does not put a class on the palette: TDBStatistics has a
    // registered editor and a picture, yet PageOf answers with an empty string.
    EXPECT_EQ(QString(), package.Designer.PageOf(QStringLiteral("TDBStatistics")));
    EXPECT_EQ(QString(), package.Designer.PageOf(QStringLiteral("TCMeansClustering")));
    // The installing designer is static state shared by the whole process, so it must be cleared
    // once the entry returns.
    EXPECT_EQ(nullptr, TDesigner::Installing());
}

TEST(SarnovelPackageTest, EntryRegistersTheFourEditorsInOrder)
{
    InstalledPackage package;
    struct Expected {
        const char* type;
        const QMetaObject* componentClass;
        const char* property;
        // A reference, because type_info cannot be copied. The object typeid refers to lives until
        // the program ends, so the table may keep it.
        const std::type_info& editor;
    };
    const Expected expected[] = {
        {"string", &TSOMVisualizer::staticMetaObject, "DataField", typeid(TSOMVisualizerDataFieldProperty)},
        {"string", &TDBSOM::staticMetaObject, "KeyField", typeid(TDBSOMKeyFieldProperty)},
        {"TStrings", &TDBSOM::staticMetaObject, "InputFields", typeid(TDBSOMInputFieldsProperty)},
        {"string", &TDBStatistics::staticMetaObject, "DataField", typeid(TDBStatisticsDataFieldProperty)},
    };
    const auto& registered = package.Designer.PropertyEditors();
    // Stops the test on a mismatch, since the loop below indexes expected by the size of
    // registered and would read past its end.
    ASSERT_EQ(std::size(expected), registered.size());
    for (std::size_t i = 0; i < registered.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(QLatin1String(expected[i].type), registered[i].PropertyType->Name);
        // Compared by address, so this holds only while the test and the package share one copy of
        // each component class.
        EXPECT_EQ(expected[i].componentClass, registered[i].ComponentClass);
        EXPECT_EQ(QLatin1String(expected[i].property), registered[i].PropertyName);
        EXPECT_TRUE(*registered[i].EditorClass.Type == expected[i].editor);
    }
}

TEST(SarnovelPackageTest, PaletteCreatesComponentsOfItsClassesOnTheForm)
{
    InstalledPackage package;
    // Declared after package and so destroyed before it, while the package is still installed.
    TComponent form;
    for (const char* name : {"TDBSOM", "TSOMap", "TSOMVisualizer"}) {
        TComponent* c = package.Designer.CreateComponent(QLatin1String(name), &form);
        ASSERT_NE(nullptr, c) << name;
        EXPECT_STREQ(name, c->metaObject()->className());
        EXPECT_EQ(&form, c->Owner());
    }
    // CreateComponent goes by the palette: a class on no page gives null, even though the package
    // registers an editor for it.
    EXPECT_EQ(nullptr, package.Designer.CreateComponent(QStringLiteral("TDBStatistics"), &form));
}

TEST(SarnovelPackageTest, EveryComponentHasA24By24PalettePictureOfAtMost16Colours)
{
    InstalledPackage package;
    for (const char* name : {"TDBSOM", "TSOMap", "TSOMVisualizer", "TDBStatistics"}) {
        SCOPED_TRACE(name);
        const QImage picture = TDesigner::PaletteBitmap(QLatin1String(name));
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(QSize(24, 24), picture.size());
        // The set keeps each pixel value once, so its size is the number of colours used.
        QSet<QRgb> colours;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x)
                colours.insert(picture.pixel(x, y));
        }
        EXPECT_LE(colours.size(), 16);
        EXPECT_GE(colours.size(), 4); // a picture, not a blank
    }
    EXPECT_TRUE(TDesigner::PaletteBitmap(QStringLiteral("TCMeansClustering")).isNull());
}

TEST(SarnovelPackageTest, EntryWithoutDesignerRaisesAndLeavesNoDesignerInstalling)
{
    QLibrary library(QStringLiteral(SARNOVEL_LIBRARY_PATH));
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    // The compiler cannot check this cast: the exported function must really have the signature of
    // TPackageRegisterProc.
    auto entry = reinterpret_cast<TPackageRegisterProc>(library.resolve(SarnovelPackageEntry));
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(QStringLiteral("No designer is installing a package"), MessageOf([&] { entry(nullptr); }));
    EXPECT_EQ(nullptr, TDesigner::Installing());
}

TEST(SarnovelPackageTest, RegistrationOutsideAnInstallationRaises)
{
    EXPECT_EQ(QStringLiteral("No designer is installing a package"),
              MessageOf([] { SOMComponentsEditors::Register(); }));
    // A null class and an empty property name are accepted during an installation, so the error
    // here comes from the absent install scope alone.
    EXPECT_EQ(QStringLiteral("No designer is installing a package"), MessageOf([] {
                  RegisterPropertyEditor(TypeInfo<QString>(), nullptr, QString(), PropertyEditorClass<TStringProperty>());
              }));
}

TEST(SarnovelPackageTest, CMeansRegistersNothing)
{
    TDesigner designer;
    {
        // With a designer installing, a registration would succeed and show up below, so empty
        // registries prove that none was made.
        TDesigner::TInstallScope installing(&designer);
        c_means::Register();
    }
    EXPECT_TRUE(designer.Pages().isEmpty());
    EXPECT_TRUE(designer.PropertyEditors().empty());
}

TEST(SarnovelPackageTest, InstallingTwiceKeepsEachClassOnceOnItsPage)
{
    InstalledPackage package;
    // The entry has already filled the page, so registering again must leave three classes there
    // and add no duplicates.
    TDesigner::TInstallScope installing(&package.Designer);
    SOMComponentsEditors::Register();
    EXPECT_EQ(3u, package.Designer.PageComponents(QStringLiteral("SomKohonen")).size());
}
