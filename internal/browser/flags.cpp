/*
 * Supplies Chromium's command-line switches as a constant list of strings, reading no input and
 * keeping no state.
 */
#include "internal/browser/flags.hpp"

namespace korvane::browser {

// Each call builds a new vector, so a caller can append to its own copy.
std::vector<std::string> AutomationFlags() {
  // Chromium keeps only the last value of a repeated switch: a second --disable-features would
  // replace Translate, not add to it. --disable-dev-shm-usage puts shared memory files in the
  // temporary folder instead of /dev/shm.
  return {
      "--no-first-run",
      "--no-default-browser-check",
      "--enable-automation",
      "--disable-background-networking",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-renderer-backgrounding",
      "--disable-breakpad",
      "--disable-client-side-phishing-detection",
      "--disable-component-update",
      "--disable-default-apps",
      "--disable-dev-shm-usage",
      "--disable-extensions",
      "--disable-hang-monitor",
      "--disable-ipc-flooding-protection",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-sync",
      "--disable-features=Translate",
      // A closed network gives QUIC nothing but time-outs.
      "--disable-quic",
      "--disable-gpu",
      "--metrics-recording-only",
      "--password-store=basic",
      "--use-mock-keychain",
      "--force-color-profile=srgb",
  };
}

}  // namespace korvane::browser
