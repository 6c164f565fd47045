#include "platform/qt/form_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/core/version.h"
#include "platform/qt/guard.h"
#include "platform/qt/picture_widget.h"
#include "platform/qt/qt_services.h"

namespace velaro::qt {

QColor ToQColor(TColor color) {
    if (IsSystemColor(color)) {
        const QPalette palette = QApplication::palette();
        switch (color) {
        case clHighlight: return palette.color(QPalette::Active, QPalette::Highlight);
        case clBtnFace: return palette.color(QPalette::Active, QPalette::Button);
        case clWindowText: return palette.color(QPalette::Active, QPalette::WindowText);
        default: return palette.color(QPalette::Active, QPalette::Window);
        }
    }
    return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

QIcon MakeWindowIcon() {
    // Rendered at build time from the drawing the desktop's icon theme gets too.
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/%2.png").arg(size).arg(QLatin1String(kDesktopId)),
                     QSize(size, size));
    return icon;
}

namespace {

void SetBackground(QWidget* w, TColor color) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, ToQColor(color));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// The text colour of an enabled control. The Disabled group keeps the style's
// own greyed colours, so that a disabled button or scroll bar looks disabled.
void SetTextColor(QWidget* w, TColor color) {
    QPalette pal = w->palette();
    const QColor c = ToQColor(color);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::WindowText, c);
        pal.setColor(group, QPalette::ButtonText, c);
        pal.setColor(group, QPalette::Text, c);
    }
    w->setPalette(pal);
}

void SyncCommon(const TControl& c, QWidget* w) {
    w->setGeometry(c.Left(), c.Top(), std::max(0, c.Width()), std::max(0, c.Height()));
    w->setEnabled(c.Enabled());
    w->setVisible(c.Visible());
}

// A label: its lines exactly as the control broke them, so that the widget and
// the control's auto size agree; the background in the control's colour.
class LabelWidget : public QWidget {
public:
    LabelWidget(TLabel& label, QWidget* parent) : QWidget(parent), label_(&label) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ToQColor(label_->Color()));
        const TFont& font = label_->Font();
        p.setFont(ToQFont(font));
        p.setPen(ToQColor(font.Color));
        QtTextMeasurer measure;
        const int lineHeight = measure.LineHeight(font);
        const int ascent = p.fontMetrics().ascent();
        int y = 0;
        for (const std::string& line : label_->Lines()) {
            p.drawText(0, y + ascent, QString::fromStdString(line));
            y += lineHeight;
        }
    }

private:
    TLabel* label_;
};

// A widget that paints a focus mark of its own: painted again whenever the
// keyboard focus comes or goes.
template <class Base>
class RepaintOnFocus : public Base {
public:
    using Base::Base;

protected:
    void focusInEvent(QFocusEvent* e) override {
        Base::focusInEvent(e);
        this->update();
    }
    void focusOutEvent(QFocusEvent* e) override {
        Base::focusOutEvent(e);
        this->update();
    }
};

// The row of tabs with a dotted frame around the selected tab's caption while
// it has the keyboard focus. The style's own focus frame is drawn in the
// highlight colour, the window's background, and would not show.
class TabBar : public RepaintOnFocus<QTabBar> {
public:
    using RepaintOnFocus::RepaintOnFocus;

protected:
    void paintEvent(QPaintEvent* e) override {
        QTabBar::paintEvent(e);
        if (!hasFocus() || currentIndex() < 0) return;
        QPainter p(this);
        QPen pen(palette().color(QPalette::WindowText), 1, Qt::DotLine);
        p.setPen(pen);
        p.drawRect(tabRect(currentIndex()).adjusted(3, 3, -4, -3));
    }
};

// A tab control: the row of tabs at the top and the page below; the page's
// controls are children of this widget, above both.
class TabWidget : public QWidget {
public:
    TabWidget(TTabControl& control, QWidget* parent) : QWidget(parent), control_(&control) {
        page_ = new QFrame(this);
        page_->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
        page_->setAutoFillBackground(true);
        bar_ = new TabBar(this);
        bar_->setDrawBase(false);
        bar_->setExpanding(false);
        bar_->setUsesScrollButtons(false);
        // The keyboard focus of the tab control is that of its row of tabs.
        bar_->setFocusPolicy(Qt::StrongFocus);
        setFocusProxy(bar_);
        QObject::connect(bar_, &QTabBar::currentChanged, bar_, [this](int index) {
            if (syncing_) return;
            Guard([&] { control_->UserSelectTab(index); });
            Sync();  // a refused change goes back to the control's tab
        });
    }

    QTabBar* Bar() const { return bar_; }

    void Sync() {
        syncing_ = true;
        QStringList wanted;
        for (const std::string& t : control_->Tabs()) wanted << QString::fromStdString(t);
        QStringList have;
        for (int i = 0; i < bar_->count(); ++i) have << bar_->tabText(i);
        if (have != wanted) {
            while (bar_->count()) bar_->removeTab(0);
            for (const QString& t : wanted) bar_->addTab(t);
        }
        bar_->setCurrentIndex(control_->TabIndex());
        bar_->setFont(ToQFont(control_->Font()));
        const int barHeight = std::min(bar_->sizeHint().height(), kTabRowHeight);
        bar_->setGeometry(0, 0, std::min(width(), bar_->sizeHint().width()), barHeight);
        page_->setGeometry(0, barHeight - 1, width(), std::max(0, height() - barHeight + 1));
        syncing_ = false;
    }

protected:
    void resizeEvent(QResizeEvent*) override { Sync(); }

private:
    // The page's controls start at 24 pixels from the top.
    static constexpr int kTabRowHeight = 24;
    TTabControl* control_;
    QTabBar* bar_;
    QFrame* page_;
    bool syncing_ = false;
};

// A scroll bar with a dotted frame around its thumb while it has the keyboard
// focus, as the tabs have; the style marks a focused scroll bar in no way. Its
// mouse press can be ended from outside: a modal box that a move opens takes
// the mouse, the release goes to the box, and the bar would go on repeating
// its step (and the handler, and the box) behind it.
class ScrollBarWidget : public RepaintOnFocus<QScrollBar> {
public:
    using RepaintOnFocus::RepaintOnFocus;

    void EndPress() {
        if (ending_) return;
        ending_ = true;
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(0, 0), mapToGlobal(QPointF(0, 0)), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        mouseReleaseEvent(&release);  // a bar that is not pressed ignores it
        ending_ = false;
    }
    // While the press ends, the bar may report a last move of its thumb; that
    // move belongs to the press the box has ended.
    bool Ending() const { return ending_; }

protected:
    void paintEvent(QPaintEvent* e) override {
        QScrollBar::paintEvent(e);
        if (!hasFocus()) return;
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect thumb = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
        QPainter p(this);
        p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        p.drawRect(thumb.adjusted(2, 2, -3, -3));
    }

private:
    bool ending_ = false;
};

TScrollCode ToScrollCode(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: return TScrollCode::scLineDown;
    case QAbstractSlider::SliderSingleStepSub: return TScrollCode::scLineUp;
    case QAbstractSlider::SliderPageStepAdd: return TScrollCode::scPageDown;
    case QAbstractSlider::SliderPageStepSub: return TScrollCode::scPageUp;
    case QAbstractSlider::SliderToMinimum: return TScrollCode::scTop;
    case QAbstractSlider::SliderToMaximum: return TScrollCode::scBottom;
    default: return TScrollCode::scTrack;
    }
}

}  // namespace

// The top-level window: closing it is the user's close command of the form.
class FormView::WindowWidget : public QWidget {
public:
    explicit WindowWidget(TForm& form) : form_(&form) {}

protected:
    void closeEvent(QCloseEvent* e) override {
        if (!form_->Visible()) {  // the form closed itself
            e->accept();
            return;
        }
        Guard([&] { form_->UserClose(); });
        if (form_->Visible())
            e->ignore();
        else
            e->accept();
    }

private:
    TForm* form_;
};

FormView::FormView(TForm& form) : form_(&form) {
    window_ = std::make_unique<WindowWidget>(form);
    window_->setObjectName(QString::fromStdString(form.Name()));
    window_->setWindowIcon(MakeWindowIcon());
    // The scroll area fills the window; no control follows its size.
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    layout->addWidget(scroll_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    client_ = new QWidget;
    client_->setObjectName("client");
    scroll_->setWidget(client_);
    scroll_->viewport()->setAutoFillBackground(true);
    widgets_[&form] = window_.get();

    for (TControl* child : form.Children()) Build(*child, client_);
    ArrangeChildren(form);
    SetKeyboardOrder(form);

    Track(form, window_.get(), [this] {
        TForm& f = *form_;
        window_->setWindowTitle(QString::fromStdString(f.Caption()));
        window_->setFont(ToQFont(f.Font()));
        SetBackground(client_, f.Color());
        SetBackground(scroll_->viewport(), f.Color());
        SetTextColor(window_.get(), f.Font().Color);
        window_->setEnabled(f.Enabled());
        if (f.Visible() && !window_->isVisible()) {
            // The form's bounds are the outer size; the frame of a desktop with a
            // window manager is about 8 pixels at the sides and bottom and 31 at
            // the top, which leaves the client area the form was designed for.
            if (!shownOnce_) {
                window_->move(f.Left(), f.Top());
                window_->resize(std::max(0, f.Width() - 16), std::max(0, f.Height() - 39));
            }
            window_->show();
            if (!shownOnce_) {
                shownOnce_ = true;
                if (TControl* active = f.ActiveControl())
                    if (QWidget* w = WidgetOf(active)) w->setFocus(Qt::ActiveWindowFocusReason);
            }
        } else if (!f.Visible() && window_->isVisible()) {
            window_->hide();
        }
    });
    SyncClientSize();

    if (Application) {
        Application->SetOnIdle([this] { SyncPictures(); });
        Application->SetBeforeModal([this] { EndScrollBarPresses(); });
    }
}

FormView::~FormView() {
    if (Application) {
        Application->SetOnIdle(nullptr);
        Application->SetBeforeModal(nullptr);
    }
    for (auto& [control, id] : observers_) control->RemoveObserver(id);
}

QWidget* FormView::Window() const { return window_.get(); }
QWidget* FormView::Client() const { return client_; }
QScrollArea* FormView::ScrollArea() const { return scroll_; }

QWidget* FormView::WidgetOf(const TControl* control) const {
    auto it = widgets_.find(control);
    return it == widgets_.end() ? nullptr : it->second;
}

void FormView::EndScrollBarPresses() {
    for (QScrollBar* bar : scrollBars_) static_cast<ScrollBarWidget*>(bar)->EndPress();
}

void FormView::SyncPictures() {
    for (PictureWidget* p : pictures_) p->SyncPicture();
}

void FormView::Track(TControl& control, QWidget* widget, std::function<void()> sync) {
    widget->setObjectName(QString::fromStdString(control.Name()));
    auto guarded = [sync = std::move(sync)] { Guard(sync); };
    guarded();
    observers_.emplace_back(&control, control.AddObserver(guarded));
}

QWidget* FormView::Build(TControl& control, QWidget* parent) {
    QWidget* widget = MakeWidget(control, parent);
    widget->setFocusPolicy(control.TabStop() ? Qt::StrongFocus : Qt::NoFocus);
    widgets_[&control] = widget;
    for (TControl* child : control.Children()) Build(*child, widget);
    ArrangeChildren(control);
    SetKeyboardOrder(control);
    return widget;
}

QWidget* FormView::MakeWidget(TControl& control, QWidget* parent) {
    const bool onForm = control.Parent() == form_;
    const AfterGeometry afterGeometry = [this, onForm] {
        if (onForm) SyncClientSize();
    };
    if (auto* image = dynamic_cast<TImage*>(&control)) return MakePicture(*image, parent, afterGeometry);
    if (auto* button = dynamic_cast<TSpeedButton*>(&control)) return MakeSpeedButton(*button, parent, afterGeometry);
    if (auto* label = dynamic_cast<TLabel*>(&control)) return MakeLabel(*label, parent, afterGeometry);
    if (auto* panel = dynamic_cast<TPanel*>(&control)) return MakePanel(*panel, parent, afterGeometry);
    if (auto* tabs = dynamic_cast<TTabControl*>(&control)) return MakeTabs(*tabs, parent, afterGeometry);
    if (auto* bar = dynamic_cast<TScrollBar*>(&control)) return MakeScrollBar(*bar, parent, afterGeometry);
    return MakePlain(control, parent, afterGeometry);
}

QWidget* FormView::MakePicture(TImage& image, QWidget* parent, const AfterGeometry& afterGeometry) {
    auto* w = new PictureWidget(image, parent);
    pictures_.push_back(w);
    Track(image, w, [image = &image, w, afterGeometry] {
        SyncCommon(*image, w);
        w->SyncPicture();
        afterGeometry();
    });
    return w;
}

QWidget* FormView::MakeSpeedButton(TSpeedButton& button, QWidget* parent, const AfterGeometry& afterGeometry) {
    auto* w = new QToolButton(parent);
    // A speed button never takes the keyboard focus.
    w->setFocusPolicy(Qt::NoFocus);
    w->setToolButtonStyle(Qt::ToolButtonTextOnly);
    w->setAutoRaise(false);
    TSpeedButton* b = &button;
    QObject::connect(w, &QToolButton::clicked, w, [b] { Guard([b] { b->UserClick(); }); });
    Track(button, w, [b, w, afterGeometry] {
        w->setText(QString::fromStdString(b->Caption()));
        w->setFont(ToQFont(b->Font()));
        SetTextColor(w, b->Font().Color);
        SyncCommon(*b, w);
        afterGeometry();
    });
    return w;
}

QWidget* FormView::MakeLabel(TLabel& label, QWidget* parent, const AfterGeometry& afterGeometry) {
    auto* w = new LabelWidget(label, parent);
    Track(label, w, [label = &label, w, afterGeometry] {
        SyncCommon(*label, w);
        w->update();
        afterGeometry();
    });
    return w;
}

QWidget* FormView::MakePanel(TPanel& panel, QWidget* parent, const AfterGeometry& afterGeometry) {
    auto* w = new QFrame(parent);
    Track(panel, w, [panel = &panel, w, afterGeometry] {
        const int shadow = panel->BevelOuter() == TBevelCut::bvLowered ? QFrame::Sunken : QFrame::Raised;
        w->setFrameStyle(panel->BevelOuter() == TBevelCut::bvNone ? QFrame::NoFrame : (QFrame::Panel | shadow));
        w->setLineWidth(std::max(0, panel->BevelWidth()));
        SetBackground(w, panel->Color());
        w->setFont(ToQFont(panel->Font()));
        SyncCommon(*panel, w);
        afterGeometry();
    });
    return w;
}

QWidget* FormView::MakeTabs(TTabControl& tabs, QWidget* parent, const AfterGeometry& afterGeometry) {
    auto* w = new TabWidget(tabs, parent);
    Track(tabs, w, [tabs = &tabs, w, afterGeometry] {
        // Opaque all over, beside the tabs as well: what lies below is covered.
        SetBackground(w, tabs->Color());
        SyncCommon(*tabs, w);
        w->Sync();
        afterGeometry();
    });
    return w;
}

QWidget* FormView::MakeScrollBar(TScrollBar& bar, QWidget* parent, const AfterGeometry& afterGeometry) {
    auto* w = new ScrollBarWidget(parent);
    scrollBars_.push_back(w);
    w->setTracking(true);
    TScrollBar* b = &bar;
    // The user's moves go to the control; the bar shows what the control took
    // (its rule may clamp the position or refuse the move).
    QObject::connect(w, &QAbstractSlider::actionTriggered, w, [b, w](int action) {
        if (action == QAbstractSlider::SliderNoAction || w->Ending()) return;
        const int proposed = w->sliderPosition();
        Guard([&] { b->UserScroll(ToScrollCode(action), proposed); });
        w->setSliderPosition(b->Position());
    });
    Track(bar, w, [b, w, afterGeometry] {
        w->setOrientation(b->Kind() == TScrollBarKind::sbHorizontal ? Qt::Horizontal : Qt::Vertical);
        const QSignalBlocker block(w);
        w->setRange(b->Min(), b->Max());
        w->setSingleStep(std::max(1, b->SmallChange()));
        w->setPageStep(std::max(1, b->LargeChange()));
        w->setValue(b->Position());
        SyncCommon(*b, w);
        afterGeometry();
    });
    return w;
}

QWidget* FormView::MakePlain(TControl& control, QWidget* parent, const AfterGeometry& afterGeometry) {
    auto* w = new QWidget(parent);
    Track(control, w, [control = &control, w, afterGeometry] {
        SyncCommon(*control, w);
        afterGeometry();
    });
    return w;
}

void FormView::ArrangeChildren(TControl& parent) {
    // Siblings stack in creation order; windowed controls then go above all the
    // plain ones, still in their creation order among themselves.
    for (TControl* child : parent.Children())
        if (child->IsWindowed())
            if (QWidget* w = WidgetOf(child)) w->raise();
}

void FormView::SetKeyboardOrder(TControl& parent) {
    std::vector<TControl*> order;
    for (TControl* child : parent.Children())
        if (child->TabStop() && child->TabOrder() >= 0) order.push_back(child);
    std::stable_sort(order.begin(), order.end(),
                     [](const TControl* a, const TControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(WidgetOf(order[i - 1]), WidgetOf(order[i]));
}

void FormView::SyncClientSize() {
    if (!client_) return;
    // The client area reaches as far as its visible controls; where the window
    // is smaller, the scroll area gives it scroll bars.
    int right = 0, bottom = 0;
    for (TControl* child : form_->Children()) {
        if (!child->Visible()) continue;
        right = std::max(right, child->Left() + child->Width());
        bottom = std::max(bottom, child->Top() + child->Height());
    }
    client_->setMinimumSize(right, bottom);
}

}  // namespace velaro::qt
