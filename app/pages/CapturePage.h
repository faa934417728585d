#pragma once

#include "capture/CameraShape.h"

#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QMenu;
class QToolButton;

namespace molvik {

class ActionButton;
class CameraViewfinder;
class Studio;
struct DisplayScreen;

// What the Capture page shows, decided from the model alone.
namespace capturepage {

// The display menu's label: the chosen screen's name, or "Choose display".
QString displayLabel(const std::optional<DisplayScreen>& display);
// "1512 × 982 pt" for a full-screen recording of a known display.
std::optional<QString> sizeText(const std::optional<DisplayScreen>& display, bool region);
QString recordLabel(bool camera, bool separatePresenter);

struct PreviewButton {
    QString text;
    QString symbol;
    bool operator==(const PreviewButton&) const = default;
};
PreviewButton previewButton(bool shown);

enum class Overlay { none, viewfinder, showCamera };
// The camera overlay at the preview's bottom-left corner.
Overlay overlay(const Studio& studio);

struct ControlsToggle {
    QString symbol;
    QString help;
    QString name;
    bool operator==(const ControlsToggle&) const = default;
};
ControlsToggle controlsToggle(bool dismissed);

// The corner radius of a shape's 15-point outline in the shape picker.
double shapeRadius(CameraShape shape);

} // namespace capturepage

// The Capture tool's page: a framed preview of the display to record with
// its display menu and controls, and the capture options with the record
// and screenshot actions (Ctrl+Shift+R and Ctrl+Shift+S). It keeps nothing:
// each control reads or writes the model.
class CapturePage : public QWidget {
    Q_OBJECT
public:
    explicit CapturePage(Studio& studio, QWidget* parent = nullptr);
    ~CapturePage() override;

    // The application's "Daybreak" picture at the preview's size for a pixel
    // ratio; null when it is missing.
    static const QImage& wallpaper(qreal devicePixelRatio);
    // Makes it ahead of the first drawing, from any thread.
    static void prepareWallpaper(qreal devicePixelRatio);

    ActionButton* recordButton() const { return m_record; }
    ActionButton* screenshotButton() const { return m_screenshot; }
    QToolButton* displayButton() const { return m_display; }
    QMenu* displayMenu() const { return m_displayMenu; }
    QToolButton* previewButton() const { return m_preview; }
    QLabel* sizeLabel() const { return m_size; }
    QWidget* progress() const { return m_progress; }
    QWidget* shapePicker() const { return m_shapes; }
    QAbstractButton* shapeButton(CameraShape shape) const;
    QToolButton* controlsToggle() const { return m_controlsToggle; }
    QWidget* areaHint() const { return m_hint; }
    QAbstractButton* areaButton(bool region) const { return region ? m_selectArea : m_fullScreen; }
    QAbstractButton* micSwitch() const { return m_micSwitch; }
    QAbstractButton* cameraSwitch() const { return m_cameraSwitch; }
    QAbstractButton* soundSwitch() const { return m_soundSwitch; }
    QWidget* presenterPicker() const { return m_presenter; }
    QAbstractButton* showCameraButton() const { return m_showCamera; }
    CameraViewfinder* viewfinder() const { return m_viewfinder; }
    // The line saying that Molvik's windows show in recordings.
    QLabel* ownWindowsNotice() const { return m_ownWindows; }

private:
    void refresh();
    void rebuildDisplayMenu();

    Studio& m_studio;
    class Preview;
    Preview* m_panel = nullptr;
    QToolButton* m_display = nullptr;
    QMenu* m_displayMenu = nullptr;
    QToolButton* m_preview = nullptr;
    QLabel* m_size = nullptr;
    QWidget* m_progress = nullptr;
    QWidget* m_shapes = nullptr;
    QAbstractButton* m_shapeButtons[3] = {};
    QToolButton* m_controlsToggle = nullptr;
    QWidget* m_hint = nullptr;
    QAbstractButton* m_fullScreen = nullptr;
    QAbstractButton* m_selectArea = nullptr;
    QLabel* m_micIcon = nullptr;
    QAbstractButton* m_micSwitch = nullptr;
    QWidget* m_cameraOn = nullptr;
    QWidget* m_cameraOff = nullptr;
    QAbstractButton* m_cameraSwitch = nullptr;
    QWidget* m_presenter = nullptr;
    QLabel* m_soundIcon = nullptr;
    QAbstractButton* m_soundSwitch = nullptr;
    QWidget* m_overlay = nullptr;
    QAbstractButton* m_showCamera = nullptr;
    CameraViewfinder* m_viewfinder = nullptr;
    ActionButton* m_record = nullptr;
    ActionButton* m_screenshot = nullptr;
    QLabel* m_ownWindows = nullptr;
};

} // namespace molvik
