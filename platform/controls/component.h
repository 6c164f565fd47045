// The roots of every object the window is built from: TObject, the sender of
// every event, and TComponent, anything with a name (controls, the timer, the
// file dialog).
#pragma once

#include <functional>
#include <string>

namespace velaro {

class TObject {
public:
    virtual ~TObject() = default;
};

// An event handler: told which object raised the event, returns nothing.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
public:
    explicit TComponent(std::string name) : name_(std::move(name)) {}
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& Name() const { return name_; }

private:
    std::string name_;
};

}  // namespace velaro
