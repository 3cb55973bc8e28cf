"""Drives headless Chromium through the supervisor's pages.

browser.py BASE_URL NAME PASSWORD QUESTIONNAIRE_PATH SHOTS_FOLDER PROFILE_FOLDER

Signs in, opens the overview and a questionnaire, rejects it with a comment,
signs out; saves a screenshot of each page and checks each for its texts.
Every wait is bounded; exit status 0 when every page showed what it should.
"""
import os
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait


def main():
    base, name, password, questionnaire, shots, profile = sys.argv[1:7]
    os.makedirs(shots, exist_ok=True)
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1200,1000", "--no-proxy-server", "--disable-background-networking",
                     "--user-data-dir=" + profile):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(60)
    wait = WebDriverWait(driver, 60)
    failures = []

    def shot(page, *texts):
        driver.save_screenshot(os.path.join(shots, page + ".png"))
        source = driver.page_source
        for text in texts:
            if text not in source:
                failures.append("%s: no '%s'" % (page, text))

    try:
        driver.get(base + "/login")
        wait.until(expected_conditions.presence_of_element_located((By.ID, "signin")))
        driver.find_element(By.ID, "name").send_keys(name)
        driver.find_element(By.ID, "password").send_keys(password)
        shot("signin", "Sign in", "Password")
        driver.find_element(By.ID, "signin").click()
        wait.until(expected_conditions.presence_of_element_located((By.ID, "total")))
        shot("overview", "Overview", "Questionnaires of", "Per day", "Last hand-over of each device", "Anna")
        driver.get(base + questionnaire)
        wait.until(expected_conditions.presence_of_element_located((By.ID, "comment")))
        shot("questionnaire", "Answers", "Household", "Not reviewed yet.")
        driver.find_element(By.ID, "comment").send_keys("Call the household again")
        driver.find_element(By.ID, "reject").click()
        wait.until(expected_conditions.text_to_be_present_in_element((By.TAG_NAME, "main"),
                                                                     "Call the household again"))
        shot("review", "rejected", "Call the household again", name)
        driver.find_element(By.ID, "signout").click()
        wait.until(expected_conditions.presence_of_element_located((By.ID, "signin")))
        shot("signout", "Sign in")
        driver.get(base + "/overview")
        wait.until(expected_conditions.presence_of_element_located((By.ID, "signin")))
    finally:
        driver.quit()
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
