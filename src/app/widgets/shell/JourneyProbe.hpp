#pragma once
// A window-inspection channel for the real-window journey tests. Only a
// sandboxed run (FERROW_HOME set) with FERROW_JOURNEY_SOCKET naming a path
// listens, on a local socket at that path. A client connects, sends one
// line and reads one JSON line back; then the connection closes.
//
//   widgets     every visible widget of every visible window: objectName,
//               class, text, ancestors' objectNames, global geometry, size
//               hint, minimum and maximum size, whether an ancestor clips
//               it; the visible menus' items with their global geometry;
//               the top-level windows; the focus widget; the tray icons.
//   at X Y      the widget under the global point X,Y as the application
//               routes a click there (QApplication::widgetAt), with the ids
//               of its ancestors.
//   shot PATH   saves a picture of the whole screen to PATH (PNG).
//   legible     the texts of the visible windows not drawn whole: one-line
//               labels that cut an underscore or a descender, card
//               faceplates whose key facts are cut (see CutTexts).
//   close TITLE closes the visible windows titled TITLE, as their close
//               box would (a journey's tidying between steps).
//   hand PATH   hands the folder PATH to the application as a later launch
//               (the desktop's "Open With") would: it is offered as a card.
//
// The clicks themselves come from outside (the real X display), so that
// the window manager and the event routing are part of what is tested.

#include <functional>
#include <string>

namespace ferrow::JourneyProbe {

// Starts listening when the run is sandboxed and FERROW_JOURNEY_SOCKET is
// set; does nothing otherwise. Call after the QApplication exists.
void listenIfAsked();

// What "hand PATH" does; unset, the request is refused.
void onHandOver(std::function<void(const std::string& folder)> handOver);

}  // namespace ferrow::JourneyProbe
