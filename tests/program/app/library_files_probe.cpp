/* Starts as LUMO2020 starts (the user files of the libraries looked at
 * before the application object), then has fontconfig read its settings,
 * fonts and caches and Qt's MIME database the file kinds, as the window and
 * the file chooser do. Prints the data folder it ended with; exits 0. */
#include "KORUHVLibraryFiles.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QMimeDatabase>

#include <cstdio>

int main(int argc, char **argv)
{
    korulibfiles::prepare();
    QApplication app(argc, argv);
    const int families = int(QFontDatabase::families().size());
    QMimeDatabase mime;
    const int kinds = int(mime.allMimeTypes().size());
    const QString home = mime.mimeTypeForFile(QDir::homePath()).name();
    std::printf("XDG_DATA_HOME=%s\nfamilies=%d kinds=%d home=%s\n", qgetenv("XDG_DATA_HOME").constData(),
                families, kinds, qPrintable(home));
    return 0;
}
