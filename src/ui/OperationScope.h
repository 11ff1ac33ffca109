// Marks a token operation (a handler and every box it shows) as running. Reader and card events
// that arrive meanwhile (the boxes' event loops would run them nested, in the middle of the
// operation) wait in the window, and are handled in arrival order when the outermost operation ends.
#pragma once

class MainFrame;

class OperationScope {
public:
    explicit OperationScope(MainFrame& frame);
    ~OperationScope();
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

private:
    MainFrame& frame;
};
