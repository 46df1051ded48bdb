// The Qt Designer plugin, loaded from the build tree as Designer loads it.
#include "qt/SarnovelMapView.h"

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QPluginLoader>
#include <QXmlStreamReader>

#ifdef SARNOVEL_DESIGNER_PLUGIN_PATH
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#endif

#include <memory>

// Follows the plugin through loading, its description, its form XML and the widget it creates. The
// ASSERT checks stop the test where later lines would otherwise use a null pointer or an invalid
// property.
TEST(SarnovelDesignerPluginTest, DesignerFindsTheMapView)
{
#ifndef SARNOVEL_DESIGNER_PLUGIN_PATH
    // A build without the plugin reports a skip, so the missing coverage stays visible in the
    // results.
    GTEST_SKIP() << "the Designer plugin was not built (Qt's Designer development files are missing)";
#else
    QPluginLoader loader(QStringLiteral(SARNOVEL_DESIGNER_PLUGIN_PATH));
    ASSERT_TRUE(loader.load()) << loader.errorString().toStdString();
    // The identifier is read from the metadata embedded in the library. The cast below depends on
    // the plugin object declaring the same interface.
    EXPECT_EQ(QStringLiteral("org.qt-project.Qt.QDesignerCustomWidgetInterface"),
              loader.metaData().value(QStringLiteral("IID")).toString());
    auto* iface = qobject_cast<QDesignerCustomWidgetInterface*>(loader.instance());
    ASSERT_NE(nullptr, iface);

    EXPECT_EQ(QStringLiteral("SarnovelMapView"), iface->name());
    EXPECT_EQ(QStringLiteral("Sarnovel"), iface->group());
    EXPECT_EQ(QStringLiteral("sarnovel/qt/SarnovelMapView.h"), iface->includeFile());
    EXPECT_FALSE(iface->isContainer());
    EXPECT_FALSE(iface->isInitialized());
    // Initialization has to work without a form editor core, since null is passed here.
    iface->initialize(nullptr);
    EXPECT_TRUE(iface->isInitialized());

    // The form entry names the class, what it extends and the installed header.
    QXmlStreamReader xml(iface->domXml());
    // These stay empty when an element is missing, so the comparisons after the loop also detect
    // absent elements.
    QString widgetClass, widgetName, customClass, extends, header, headerLocation;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("widget")) {
            widgetClass = xml.attributes().value(QLatin1String("class")).toString();
            widgetName = xml.attributes().value(QLatin1String("name")).toString();
        } else if (xml.name() == QLatin1String("class")) {
            customClass = xml.readElementText();
        } else if (xml.name() == QLatin1String("extends")) {
            extends = xml.readElementText();
        } else if (xml.name() == QLatin1String("header")) {
            // The attributes are taken first because readElementText moves the reader on to the
            // closing tag.
            headerLocation = xml.attributes().value(QLatin1String("location")).toString();
            header = xml.readElementText();
        }
    }
    // atEnd is also true after a parse error, so malformed XML would otherwise leave the loop
    // looking finished.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(QStringLiteral("SarnovelMapView"), widgetClass);
    EXPECT_FALSE(widgetName.isEmpty());
    EXPECT_EQ(QStringLiteral("SarnovelMapView"), customClass);
    EXPECT_EQ(QStringLiteral("QWidget"), extends);
    EXPECT_EQ(QStringLiteral("sarnovel/qt/SarnovelMapView.h"), header);
    EXPECT_EQ(QStringLiteral("global"), headerLocation);

    // The parent owns the created widget and deletes it at the end of the scope.
    QWidget parent;
    QWidget* created = iface->createWidget(&parent);
    // The cast compares meta-objects, so it succeeds only if plugin and test share one
    // SarnovelMapView class.
    auto* view = qobject_cast<SarnovelMapView*>(created);
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(&parent, view->parentWidget());
    EXPECT_EQ(QSize(128, 100), view->sizeHint());

    // Designer's property editor reads these; the plane is an enumeration
    // it offers by name.
    const QMetaObject* meta = view->metaObject();
    // An unknown name gives index -1, for which property returns an invalid QMetaProperty; isValid
    // is the check for that.
    const QMetaProperty plane = meta->property(meta->indexOfProperty("plane"));
    ASSERT_TRUE(plane.isValid());
    EXPECT_TRUE(plane.isWritable());
    ASSERT_TRUE(plane.isEnumType());
    EXPECT_STREQ("vtColor", plane.enumerator().valueToKey(DBtoSOM::vtColor));
    // setProperty returns false for an undeclared name, even though it then stores a dynamic
    // property, so the result has to be checked.
    ASSERT_TRUE(view->setProperty("plane", QVariant::fromValue(DBtoSOM::vtColor)));
    EXPECT_EQ(DBtoSOM::vtColor, view->plane());
    for (const char* name : {"dataField", "color"}) {
        const QMetaProperty p = meta->property(meta->indexOfProperty(name));
        EXPECT_TRUE(p.isValid() && p.isWritable() && p.isDesignable()) << name;
    }
    // The value must travel through the view to the visualizer that draws the plane.
    ASSERT_TRUE(view->setProperty("dataField", QStringLiteral("UMatrix")));
    EXPECT_EQ(QStringLiteral("UMatrix"), view->visualizer()->DataField());
#endif
}
