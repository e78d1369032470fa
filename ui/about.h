#pragma once

#include <functional>

#include <QDialog>
#include <QImage>
#include <QRandomGenerator>

#include "ui/aboutpictures.h"
#include "ui/desktopopen.h"
#include "ui/matrixrain.h"
#include "ui/matrixrainview.h"
#include "ui/windowplacement.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QScreen;
class QTimer;
class QUrl;

// The About window: name, version, logo and links on a panel, letters falling on the black
// around it, and a cat behind the panel for those who double-click the icon.
class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

    // Sizes at 96 DPI; Qt scales them with the screen.
    static constexpr int ClientWidth = 446;
    static constexpr int ClientHeight = 374;

    // Controls and timers, named as in the window's designer layout.
    QFrame* Panel1;
    QLabel* Image2;
    QFrame* Bevel1;
    QLabel* VirtualImage1;
    QLabel* Label2;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QLabel* Label5;
    QFrame* PanelEgg;
    QLabel* ImageEgg;
    QMenu* PopupMenu1;
    QAction* Credits1;
    QAction* Howtouninstall1;
    QAction* LicensePrivacyPolicy1;
    QTimer* tmTimer;
    QTimer* TimerEgg;
    rillview::ImageCollection ImageCollection1;
    rillview::ImageCollection ImageCollectionIcon;

    // The falling letters, a widget of their own behind everything else, and what it holds:
    // the rain's grid and drops, the surface it draws on (the window's size at its pixel ratio)
    // and the random source tests may seed.
    rillview::MatrixRainView* Matrix;
    rillview::MatrixRain& Rain;
    QImage& outCanvas;
    QRandomGenerator& Random;
    int& bitmapWidth;
    int& bitmapHeight;

    rillview::WindowDrag Drag;

    // Hands a web address or the licence file to the desktop. Tests replace it so nothing is
    // launched; web addresses reach it only with an http or https scheme. When it fails, a
    // message gives the address or the path.
    rillview::DesktopOpener OpenInDesktop;
    // Folder of license.txt, ending with "/": the executable's folder.
    QString LicenseFolder;
    // Where license.txt is looked for when LicenseFolder lacks it: an installed program's
    // documentation folder.
    QString LicenseDocFolder;

    // Handlers.
    void FormCreate(QObject* Sender);
    void FormClose(QObject* Sender);
    void FormResize(QObject* Sender);
    void FormMouseDown(QObject* Sender, Qt::MouseButton Button, const QPoint& globalPos);
    void FormMouseMove(QObject* Sender, const QPoint& globalPos);
    void FormMouseUp(QObject* Sender);
    void FormAfterMonitorDpiChanged(QObject* Sender);
    void tmTimerTimer(QObject* Sender);
    void Image1DblClick(QObject* Sender);
    void TimerEggTimer(QObject* Sender);
    void ImageEggDblClick(QObject* Sender);
    void BitBtn1Click(QObject* Sender);
    void BitBtn2Click(QObject* Sender);
    void BitBtn1KeyDown(QObject* Sender, int Key);
    void BitBtn2KeyDown(QObject* Sender, int Key);
    void Label5Click(QObject* Sender);
    void Credits1Click(QObject* Sender);
    void Howtouninstall1Click(QObject* Sender);
    void LicensePrivacyPolicy1Click(QObject* Sender);
    // Stops the timers whichever way the window closes.
    void done(int result) override;
    // After a move to a screen of another pixel ratio: the pictures, then the rain anew.
    void WMDpiChanged();

    void HighDPIImageYukle();
    void StartMatrix();
    void PrepareMatrix();
    void InitDrops();
    void AddDrop();
    void StepMatrix();
    void DrawDropChar(TMatrixDrop& drop, QChar character);

    // The addresses the links open.
    QString HomePageAddress() const;
    QString CreditsAddress() const;
    QString UninstallAddress() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateMenu();
    void CreateTimers();
    // Opens a web address, provided it is http or https.
    void OpenWebAddress(const QString& address);
    void WatchScreen();
    void WatchDpiOf(QScreen* screen);

    bool centred_ = false;
    bool screenWatched_ = false;
    QMetaObject::Connection dpiConnection_;
};

// Opens the menu under the button's bottom-left corner and waits until it closes. A click on
// the button within 100 ms of that menu closing (the click that closed it) only clears the
// record, so the menu does not reopen at once.
void PopupUnderButton(QPushButton* button, QMenu* menu);

// Adds the program's icon (the window's icon, else the application's) as an entry.
void AddAppIconImage(rillview::ImageCollection& collection, const QString& name,
                     const QWidget* window);

namespace rillview {

// TimerEgg's interval: 5 ms scaled by system DPI over window DPI, rounded half to even,
// at least 1.
int EggTimerInterval(double systemDpi, double windowDpi);

} // namespace rillview
