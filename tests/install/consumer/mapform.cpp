// A form made in Qt Designer with the map view on it, compiled through uic
// against the installed package: the form shows and lays out the view with
// the properties the form sets.
#include "ui_mapform.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget form;
    Ui::MapForm ui;
    ui.setupUi(&form);
    form.show();
    QCoreApplication::processEvents();
    SarnovelMapView* view = form.findChild<SarnovelMapView*>(QStringLiteral("mapView"));
    if (view == nullptr || view != ui.mapView) {
        std::fprintf(stderr, "mapform: the form has no map view\n");
        return 1;
    }
    if (view->dataField() != QLatin1String("UMatrix") || view->plane() != DBtoSOM::vtColor) {
        std::fprintf(stderr, "mapform: the form's properties were not set\n");
        return 1;
    }
    if (view->width() <= 0 || view->height() <= 0 || view->sizeHint() != QSize(128, 100)) {
        std::fprintf(stderr, "mapform: the view was not laid out\n");
        return 1;
    }
    return 0;
}
