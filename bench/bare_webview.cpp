// The anchor of bench_app_start: the least a Qt WebEngine program does to show a web page. One QWebEngineView
// of the application's first window size (three quarters of the screen, at least 1200 x 704), shown, loading
// the address it is given; prints "loaded" when the page has loaded and ends.
//
//   bare_webview URL
#include <QApplication>
#include <QScreen>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_webview URL\n");
        return 2;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // as the application sets it
    QApplication app(argc, argv);
    QWebEngineView view;
    const QSize screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size() : QSize();
    view.resize(std::max(screen.width() * 3 / 4, 1200), std::max(screen.height() * 3 / 4, 704));
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) {
        std::printf("%s\n", ok ? "loaded" : "failed");
        std::fflush(stdout);
        app.quit();
    });
    view.load(QUrl(QString::fromUtf8(argv[1])));
    view.show();
    return app.exec();
}
