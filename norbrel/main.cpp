#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norbrel"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("norbrel"));
    window.resize(1100, 720);
    window.show();
    return app.exec();
}
