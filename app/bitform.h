#pragma once
#include <QPointer>
#include <QSet>
#include <QVector>
#include <QWidget>
#include <functional>

#include "app/quotegrid.h"
#include "app/soundchooser.h"
#include "app/windowplatform.h"
#include "quotes/quoterows.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStatusBar;
class QSystemTrayIcon;
class QTimer;
namespace Quotes {
class QuoteFetcher;
}
namespace Alerts {
class SoundPlayer;
}
class TForm2;
namespace Alerts {
class AlertChannels;
}

namespace App {
// The main window, "Tikvora软件V1.5".
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    void setAlertWindow(TForm2 *form) { Form2 = form; }
    // The alert's other ways to its user (desktop notification, push); none
    // unless given. The window does not own them.
    void setAlertChannels(Alerts::AlertChannels *channels) { m_alertChannels = channels; }
    // The player the alerts use; the window owns it (the real one from the start).
    void setSoundPlayer(Alerts::SoundPlayer *player);
    Alerts::SoundPlayer *soundPlayer() const { return MediaPlayer1; }
    Quotes::QuoteFetcher *fetcher() const { return m_fetcher; }

    QString statusText() const;
    QString rateText() const;
    QString trayHint() const { return m_trayHint; }
    QString cell(int column, int row) const { return m_table->cell(column, row); }
    void setCell(int column, int row, const QString &text) { m_table->setCell(column, row, text); }

    // Controls, by their designer names.
    QuoteGridView *StringGrid1;
    QGroupBox *GroupBox1;
    QGroupBox *GroupBox2;
    QStatusBar *StatusBar1;
    QTimer *Timer1;
    QSystemTrayIcon *TrayIcon1;
    QVector<QCheckBox *> MonitorChecks;
    QLabel *Label1, *Label2, *Label3, *Label4;
    QComboBox *ComboBox1, *ComboBox2;
    QLineEdit *Edit1;
    QPushButton *Button1, *Button2, *Button3;
    QListWidget *ListBox1;
    QLabel *Label5, *Label6, *Label7;
    QCheckBox *CheckBox11, *CheckBox12;
    QLineEdit *Edit2;
    QPushButton *Button4;
    SoundChooser OpenDialog1;
    Alerts::SoundPlayer *MediaPlayer1 = nullptr;
    TForm2 *Form2 = nullptr;

    // Handlers.
    void FormCreate();
    void FormResize();
    void TrayIcon1Click();
    void Timer1Timer();
    void StringGrid1SelectCell(int column, int row);
    void StringGrid1SetEditText(int column, int row, const QString &value);
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Edit1Click();
    void Edit1Change();
    void Edit2Click();
    void Button4Click();
    void MediaPlayer1Notify();

    // Routines of a refresh.
    void SetupQuoteGrid();
    void RefreshQuotes();
    void ShowQuotes(const Quotes::QuoteSnapshot &snapshot);
    bool AnalyseQuotes();
    void RaiseAlert();

    // The analysis stage of a refresh, after its document stage: errors end it
    // in the error box.
    void runAnalysisStage();

    // Shows the window again, restored and in front, as its tray icon does.
    void bringBack();

    // The time of day as status texts append it, from the window's clock.
    QString timeStamp() const;
    // The proxy to blame for a failed download, in the status line's words (empty: none is).
    QString proxyWords() const;
    // What the window asks of the world outside it; tests replace parts.
    WindowPlatform &platform() { return m_platform; }

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildRuleEditor();
    void buildAlertChoices();
    void setStatus(const QString &text);
    void setTrayHint(const QString &hint);
    void setOuterHeight(int height);
    void quoteTextArrived(const QByteArray &body);
    bool documentStage(const QByteArray &body);
    void analysisStage();
    bool lastCharacterRejected(const QString &text, const QString &message);
    void appendMarketNames(const Quotes::QuoteSnapshot &snapshot);
    void deleteRuleLine(int index);

    QuoteTableModel *m_table;
    Quotes::QuoteFetcher *m_fetcher;
    Quotes::QuoteReader m_reader;
    QSet<QByteArray> m_listedMarkets; // every name the market lists hold, in UTF-8
    QLabel *m_statusPanel;
    QLabel *m_ratePanel;
    QString m_trayHint;
    bool m_placed = false;
    int m_outerHeight = 0;
    bool m_checkingInput = false;
    WindowPlatform m_platform;
    Alerts::AlertChannels *m_alertChannels = nullptr;
    QStringList m_conditionsHeld; // at the last evaluation, a text each
};

} // namespace App
