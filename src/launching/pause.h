#pragma once

// How a wait on the main thread lets its time pass.
enum class Pause {
    // Asleep: nothing else runs meanwhile. For the starts that end the process without ever
    // running the event loop and must do their whole work synchronously.
    Sleeping,
    // Handling the thread's events meanwhile, so that a window on screen keeps answering:
    // Windows marks a window that handles no messages for five seconds "Not Responding".
    HandlingEvents,
};

// Lets the given time pass on the calling thread in the given way.
void pauseFor(int milliseconds, Pause pause);
