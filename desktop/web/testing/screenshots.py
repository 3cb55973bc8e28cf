"""Pictures of the supervisor's pages, drawn by headless Chromium.

screenshots.py BASE_URL NAME PASSWORD SHOTS_FOLDER PROFILE_FOLDER

Signs in and saves a PNG of every page: sign-in, overview, the list of
questionnaires, one questionnaire, a rejection with its comment, the rejected
per device, the flags and their lists, the loads and the reconciliation.
Exit status 0 when every page showed its heading.
"""
import os
import re
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait


def main():
    base, name, password, shots, profile = sys.argv[1:6]
    os.makedirs(shots, exist_ok=True)
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1200,1400", "--no-proxy-server", "--disable-background-networking",
                     "--user-data-dir=" + profile):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(60)
    wait = WebDriverWait(driver, 60)
    failures = []

    def page(shot, path, text):
        if path:
            driver.get(base + path)
        wait.until(expected_conditions.presence_of_element_located((By.TAG_NAME, "main")))
        driver.save_screenshot(os.path.join(shots, shot + ".png"))
        if text not in driver.page_source:
            failures.append("%s: no '%s'" % (shot, text))
        return driver.page_source

    try:
        page("signin", "/login", "Sign in")
        driver.find_element(By.ID, "name").send_keys(name)
        driver.find_element(By.ID, "password").send_keys(password)
        driver.find_element(By.ID, "signin").click()
        wait.until(expected_conditions.presence_of_element_located((By.ID, "total")))
        page("overview", None, "Per day")
        listed = page("questionnaires", "/questionnaires", "Questionnaire")
        first = re.search(r'href="(/questionnaire/[0-9]+/[0-9]+/[0-9]+)"', listed)
        if first:
            page("questionnaire", first.group(1), "Answers")
            driver.find_element(By.ID, "comment").send_keys("Call the household again")
            driver.find_element(By.ID, "reject").click()
            wait.until(expected_conditions.text_to_be_present_in_element((By.TAG_NAME, "main"),
                                                                         "Call the household again"))
            page("review", None, "rejected")
        else:
            failures.append("questionnaires: no questionnaire listed")
        rejected = page("rejected", "/rejected", "Device")
        device = re.search(r'href="(/rejected\?device=[^"&]+)"', rejected)
        if device:
            page("rejected-device", device.group(1), "Call the household again")
        page("flags", "/flags", "Flag")
        for kind in ("ignored-rules", "short", "corrections", "out-of-interval", "unknown-code", "duplicates",
                     "refused"):
            page("flags-" + kind, "/flags?kind=" + kind, "Flag")
        page("loads", "/loads", "Refused")
        page("reconciliation", "/reconciliation", "Hand-overs seen")
    finally:
        driver.quit()
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
