// The Qt window of a form: one widget per control of the form's tree, kept in
// step with the controls through their observers. The controls hold all state;
// the widgets show it and pass the user's clicks, scrolls, tab changes and the
// closing of the window back to them, always through the application's dispatch.
#pragma once

#include <QColor>
#include <QIcon>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/controls/controls.h"

class QScrollArea;
class QScrollBar;
class QWidget;

namespace velaro::qt {

class PictureWidget;

// A desktop colour for a control colour: the palette's colour for a role
// (clHighlight, clBtnFace, clWindowText), the plain value otherwise.
QColor ToQColor(TColor color);

// The window icon: a bright star in a focusing ring, drawn here.
QIcon MakeWindowIcon();

class FormView {
public:
    // Builds the widgets for `form` and everything under it. The window shows
    // while the form is visible. The view must be destroyed before the form.
    explicit FormView(TForm& form);
    ~FormView();
    FormView(const FormView&) = delete;
    FormView& operator=(const FormView&) = delete;

    // The top-level window and the area inside its scrolling frame that holds
    // the controls (positions of the form's children are relative to it).
    QWidget* Window() const;
    QWidget* Client() const;
    QScrollArea* ScrollArea() const;

    // The widget that shows `control`, or nullptr.
    QWidget* WidgetOf(const TControl* control) const;
    template <class W>
    W* WidgetOf(const TControl* control) const {
        return dynamic_cast<W*>(WidgetOf(control));
    }

    // Asks every picture whose content changed since its last paint for a
    // repaint. The application calls it after each handler (its idle hook).
    void SyncPictures();
    // Ends a mouse press on any of the scroll bars; the application calls it
    // before a modal box or dialog opens, which takes the mouse.
    void EndScrollBarPresses();

private:
    struct Binding;
    class WindowWidget;

    QWidget* Build(TControl& control, QWidget* parent);
    // The widget of one control, by its kind, kept in step with the control from
    // now on; `afterGeometry` runs after each sync.
    using AfterGeometry = std::function<void()>;
    QWidget* MakeWidget(TControl& control, QWidget* parent);
    QWidget* MakePicture(TImage& image, QWidget* parent, const AfterGeometry& afterGeometry);
    QWidget* MakeSpeedButton(TSpeedButton& button, QWidget* parent, const AfterGeometry& afterGeometry);
    QWidget* MakeLabel(TLabel& label, QWidget* parent, const AfterGeometry& afterGeometry);
    QWidget* MakePanel(TPanel& panel, QWidget* parent, const AfterGeometry& afterGeometry);
    QWidget* MakeTabs(TTabControl& tabs, QWidget* parent, const AfterGeometry& afterGeometry);
    QWidget* MakeScrollBar(TScrollBar& bar, QWidget* parent, const AfterGeometry& afterGeometry);
    QWidget* MakePlain(TControl& control, QWidget* parent, const AfterGeometry& afterGeometry);
    void Track(TControl& control, QWidget* widget, std::function<void()> sync);
    void SyncClientSize();
    void ArrangeChildren(TControl& parent);
    void SetKeyboardOrder(TControl& parent);

    TForm* form_;
    std::unique_ptr<WindowWidget> window_;
    QScrollArea* scroll_ = nullptr;
    QWidget* client_ = nullptr;
    std::map<const TControl*, QWidget*> widgets_;
    std::vector<PictureWidget*> pictures_;
    std::vector<QScrollBar*> scrollBars_;
    std::vector<std::pair<TControl*, int>> observers_;
    bool shownOnce_ = false;
};

}  // namespace velaro::qt
