// Program entry: creates the main window and runs the message loop.
#include <QApplication>
#include <QTimer>

#include "gui_form1.h"

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Torvan"));
    torvan::TForm1 form;
    form.show();

    // For the screenshot script: TORVAN_SCREENSHOT=file.png [TORVAN_SCREENSHOT_PAGE=0|1]
    // [TORVAN_SCREENSHOT_TAB=0..3] grabs the window once it is painted and quits without closing
    // it, so the settings file is left as it was.
    const QString shot = qEnvironmentVariable("TORVAN_SCREENSHOT");
    if (!shot.isEmpty()) {
        bool ok = false;
        const int page = qEnvironmentVariableIntValue("TORVAN_SCREENSHOT_PAGE", &ok);
        if (ok)
            form.JvPageList1->setCurrentIndex(page);
        const int tab = qEnvironmentVariableIntValue("TORVAN_SCREENSHOT_TAB", &ok);
        if (ok)
            form.JvPageControl1->setCurrentIndex(tab);
        QTimer::singleShot(800, &form, [&form, shot] {
            const bool saved = form.grab().save(shot, "PNG");
            QApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
