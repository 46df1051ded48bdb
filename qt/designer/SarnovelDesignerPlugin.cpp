/*
 * Answers Qt Designer's questions about SarnovelMapView: its texts for the widget box, a factory
 * for live instances and the XML placed on a form. The answers are independent of each other, and
 * the one piece of state is the flag that initialize sets and isInitialized reports.
 */
#include "SarnovelDesignerPlugin.h"

#include "qt/SarnovelMapView.h"

#include <QIcon>

SarnovelMapViewPlugin::SarnovelMapViewPlugin(QObject* parent) : QObject(parent) {}

QString SarnovelMapViewPlugin::name() const { return QStringLiteral("SarnovelMapView"); }

QString SarnovelMapViewPlugin::group() const { return QStringLiteral("Sarnovel"); }

QString SarnovelMapViewPlugin::toolTip() const { return QStringLiteral("A plane of a self-organizing map"); }

QString SarnovelMapViewPlugin::whatsThis() const
{
    return QStringLiteral("Shows one plane (hit map, U-matrix, clusters or a field) of a database map "
                          "as a grid of cells; bind the map with setDBSOM() at run time.");
}

// Forms include the header as the installed package provides it.
QString SarnovelMapViewPlugin::includeFile() const { return QStringLiteral("sarnovel/qt/SarnovelMapView.h"); }

QIcon SarnovelMapViewPlugin::icon() const { return QIcon(); }

// False keeps Designer from accepting child widgets dropped onto the view.
bool SarnovelMapViewPlugin::isContainer() const { return false; }

QWidget* SarnovelMapViewPlugin::createWidget(QWidget* parent) { return new SarnovelMapView(parent); }

bool SarnovelMapViewPlugin::isInitialized() const { return FInitialized; }

// The form editor passed in is not kept, since no method here needs it.
void SarnovelMapViewPlugin::initialize(QDesignerFormEditorInterface*) { FInitialized = true; }

QString SarnovelMapViewPlugin::domXml() const
{
    // The class name must read the same here, in the customwidget entry and in name(), and the
    // header must match includeFile(). The global location makes uic write the include in angle
    // brackets.
    return QStringLiteral(
        "<ui language=\"c++\">\n"
        " <widget class=\"SarnovelMapView\" name=\"mapView\">\n"
        "  <property name=\"dataField\">\n"
        "   <string>HitMap</string>\n"
        "  </property>\n"
        " </widget>\n"
        " <customwidgets>\n"
        "  <customwidget>\n"
        "   <class>SarnovelMapView</class>\n"
        "   <extends>QWidget</extends>\n"
        "   <header location=\"global\">sarnovel/qt/SarnovelMapView.h</header>\n"
        "  </customwidget>\n"
        " </customwidgets>\n"
        "</ui>\n");
}
