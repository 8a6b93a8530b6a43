#pragma once
#include <QWidget>

class QLabel;
class QPushButton;

// The red alert window, "比特币提醒": shown without blocking at an alert,
// hidden (never destroyed) by its "关闭" button or its close box.
class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

    // Makes the window visible and brings it to the front; centred the first
    // time, later where it was.
    void showAlert();

    QLabel *Label1;
    QLabel *Label2;
    QPushButton *Button1;

private:
    void Button1Click();
    bool m_placed = false;
};
