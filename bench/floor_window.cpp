// The floor for start-up: the same nine standard controls with fixed texts
// in a plain Qt window, and nothing else: no file, no platform layer.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Tovlek v2.00");
    window.move(486, 134);
    window.resize(243, 243);
    QFont font;
    font.setFamilies({"MS Sans Serif", "Liberation Sans"});
    font.setPixelSize(11);
    window.setFont(font);
    auto* summary = new QLabel("du har 100kr och p\u00e5 banken \n250kr i ett sammanlagt v\u00e4rde av \n350kr",
                               &window);
    summary->move(16, 8);
    (new QLabel("Bank:", &window))->move(16, 128);
    (new QLabel("Tovlek:", &window))->move(16, 48);
    (new QLineEdit(&window))->setGeometry(16, 64, 121, 21);
    (new QLineEdit(&window))->setGeometry(16, 144, 121, 21);
    (new QPushButton("s\u00e4tt in", &window))->setGeometry(16, 96, 49, 25);
    (new QPushButton("Ta ut", &window))->setGeometry(72, 96, 41, 25);
    (new QPushButton("S\u00e4tt in", &window))->setGeometry(16, 176, 49, 25);
    (new QPushButton("ta ut", &window))->setGeometry(72, 176, 41, 25);
    window.show();
    return app.exec();
}
