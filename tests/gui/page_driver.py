"""What the browser tests of the page share: Debian's headless chromium through
selenium, and the page's own ways of being waited on and clicked.

Importing it exits 77 (skipped) when chromium, chromedriver or selenium is missing."""

import os
import sys
import traceback

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException, TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    print("skipped: Debian's python3-selenium is not installed (scripts/install-deps.sh --ci)")
    sys.exit(77)
for needed in (CHROMIUM, DRIVER):
    if not os.access(needed, os.X_OK):
        print("skipped: %s is missing (scripts/install-deps.sh --ci)" % needed)
        sys.exit(77)

__all__ = ["By", "NoAlertPresentException", "Select", "TimeoutException", "browser", "wait",
           "text", "shown", "click", "outcome", "confirm", "choose_file", "timeouts", "Cases"]

# How long a wait and an operation may take by default: each test says what
# fits what it drives (a scripted backend, the emulator, Wine).
WAIT_S = 10
OUTCOME_S = 20


def timeouts(wait_s, outcome_s):
    global WAIT_S, OUTCOME_S
    WAIT_S, OUTCOME_S = wait_s, outcome_s


def browser(language="en-US"):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,800",
              "--lang=" + language):
        options.add_argument(a)
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    return webdriver.Chrome(service=Service(DRIVER), options=options)


def wait(driver, what, timeout=None, message=""):
    try:
        return WebDriverWait(driver, WAIT_S if timeout is None else timeout,
                             poll_frequency=0.05).until(lambda d: what(d))
    except TimeoutException:
        raise AssertionError("timed out waiting: " + message)


def text(driver, id_):
    return driver.find_element(By.ID, id_).text


def shown(driver, id_):
    return driver.find_element(By.ID, id_).is_displayed()


def click(driver, id_):
    wait(driver, lambda d: d.find_element(By.ID, id_).is_enabled(), message=id_ + " enabled")
    driver.find_element(By.ID, id_).click()


def outcome(driver, timeout=None):
    """The result of the operation just started: waits for its end, and takes
    it, so that the next call waits for the next one."""
    result = driver.find_element(By.ID, "result")
    wait(driver, lambda d: result.get_attribute("data-outcome") and not shown(d, "progress"),
         OUTCOME_S if timeout is None else timeout, "the operation's end")
    found = result.get_attribute("data-outcome"), result.text
    driver.execute_script("arguments[0].dataset.outcome = '';", result)
    return found


def confirm(driver, expect_in_text):
    wait(driver, lambda d: shown(d, "confirm"), message="confirmation")
    assert expect_in_text in text(driver, "confirm-text"), text(driver, "confirm-text")
    click(driver, "confirm-yes")


def choose_file(driver, id_, path):
    element = driver.find_element(By.ID, id_)
    driver.execute_script("arguments[0].hidden = false;", element)
    element.send_keys(path)
    driver.execute_script("arguments[0].hidden = true;", element)


class Cases:
    """Each case on its own: a failure is told with its traceback, and the next one runs."""

    def __init__(self):
        self.failed = []

    def __call__(self, name, fn):
        print("case:", name, flush=True)
        try:
            fn()
        except Exception:
            self.failed.append(name)
            traceback.print_exc()

    def end(self):
        if self.failed:
            print("failed:", ", ".join(self.failed))
            return 1
        print("all cases passed")
        return 0
