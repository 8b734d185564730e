// The anchor of bench_app_start: the least a Qt WebEngine program does to show a web page. One QWebEngineView
// of the main window's size, shown, loading the address it is given; prints "loaded" when the page has loaded
// and ends.
//
//   bare_webview URL
#include <QApplication>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_webview URL\n");
        return 2;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // as the application sets it
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(1100, 720);
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) {
        std::printf("%s\n", ok ? "loaded" : "failed");
        std::fflush(stdout);
        app.quit();
    });
    view.load(QUrl(QString::fromUtf8(argv[1])));
    view.show();
    return app.exec();
}
