#!/usr/bin/python3
"""Writes the sample survey as a workbook (household.xlsx), the way a survey
designer keeps it in a spreadsheet: `qerndesk build samples/household.xlsx`
makes the same template file as samples/household.json.

usage: household_workbook.py OUTPUT.xlsx
"""
import sys

from openpyxl import Workbook

SURVEY = [
    ("type", "name", "label", "hint", "required", "constraint", "relevant", "jump", "blank_jump", "flags"),
    ("integer", "questionnaire", "Questionnaire number",
     "The next free number is shown at the top, after the question number; type it, or the number of the paper form.",
     "yes", ". >= 1 and . <= 32000", None, None, None, "auto_key"),
    ("integer", "interviewer", "Interviewer code", "Your own code from the badge.", "yes", ". in 1..999", None, None,
     None, "carry_over"),
    ("select_one region", "region", "Region", None, "yes", None, None, None, None, "carry_over"),
    ("classifier Settlements", "settlement", "Settlement", "Press V and type a few letters of the name to find it.",
     "yes", None, None, None, None, "carry_over"),
    ("select_one settlement_type", "settlement_type", "Type of settlement", None, "yes"),
    ("yes_no", "agreed", "Did the respondent agree to the interview?",
     "If not, thank them and close the questionnaire.", "yes", None, None, "if . = 2 go to end"),
    ("select_one sex", "sex", "Sex of the respondent", None, "yes"),
    ("integer", "age", "Age of the respondent (completed years)", None, "yes", ". >= 15 and . <= 110", None,
     "if . in 15..17 go to ${education}"),
    ("select_one marital", "marital", "Marital status", None, "yes"),
    ("select_one education", "education", "Highest level of education completed", None, "yes"),
    ("integer", "household_size", "How many people live in this household, including the respondent?", None, "yes",
     ". >= 1 and . <= 30", None, "if . = 1 go to ${working_members}"),
    ("integer", "children", "How many of them are children under 16?", None, "yes", ". in 0..20"),
    ("integer", "working_members", "How many household members have paid work?", None, "yes", ". in 0..30"),
    ("yes_no_dont_know", "worked", "Did the respondent do any paid work last week?", None, "yes", None, None,
     "if . in 2, 3 go to ${income}"),
    ("text", "occupation", "Main occupation of the respondent",
     "For example: teacher, tractor driver, shop assistant.", "yes"),
    ("decimal", "hours", "Hours worked last week", None, "yes", ". >= 0 and . <= 120"),
    ("decimal", "income", "Total monthly income of the household",
     "In the local currency. Leave empty when the respondent refuses.", "no", ". >= 0 and . <= 1000000", None, None,
     "${dwelling_type}"),
    ("select_multiple income_sources", "income_sources", "Sources of household income (all that apply)", None, "yes"),
    ("select_one dwelling_type", "dwelling_type", "Type of dwelling", None, "yes"),
    ("select_one tenure", "tenure", "The dwelling is", None, "yes"),
    ("integer", "rooms", "Number of living rooms",
     "Do not count kitchen, bathroom and corridors. Note anything unusual below.", "yes", ". in 1..20", None, None,
     None, "comment"),
    ("decimal", "floor_area", "Floor area of the dwelling in square metres", None, "no", ". >= 5 and . <= 1000"),
    ("select_multiple amenities", "amenities", "Which of these does the dwelling have?", None, "yes", None, None,
     "if . = 10 go to ${car}"),
    ("select_one heating", "heating", "Main fuel for heating", None, "yes"),
    ("yes_no", "car", "Does the household own a car?", None, "yes"),
    ("integer", "phones", "Number of mobile phones in the household", None, "yes", ". in 0..20"),
    ("yes_no_dont_know", "internet", "Does anyone in the household use the internet?", None, "yes"),
    ("select_one satisfaction", "satisfaction", "How satisfied is the respondent with the living conditions?", None,
     "yes"),
    ("select_one health", "health", "How is the respondent's health in general?", None, "yes"),
    ("yes_no_dont_know", "illness", "Does the respondent have a long-standing illness?", None, "yes"),
    ("yes_no", "doctor", "Did the respondent see a doctor in the last 12 months?", None, "yes", None, None,
     "if . = 2 go to ${problem}"),
    ("integer", "doctor_visits", "How many times?", None, "yes", ". >= 1 and . <= 200"),
    ("text", "problem", "What is the main problem of the household today?", None, "no"),
    ("yes_no", "contact", "May we contact the household again?", None, "yes", None, None,
     "if . = 2 go to ${remarks}"),
    ("text", "telephone", "Telephone number", "With the area code.", "no", None, None, "${remarks}"),
    ("text", "remarks", "Interviewer's remarks", None, "no"),
]

LISTS = {
    "region": ["North", "South", "East", "West", "Central"],
    "settlement_type": [(1, "City"), (2, "Town"), (3, "Village"), (9, "Other (specify)", "required")],
    "sex": ["Male", "Female"],
    "marital": ["Never married", "Married", "Divorced or separated", "Widowed"],
    "education": [(1, "None"), (2, "Primary"), (3, "Secondary"), (4, "Vocational"), (5, "Higher"),
                  (9, "Other", "shown")],
    "income_sources": ["Wages", "Pension", "Social benefits", "Money from relatives abroad", "Farming",
                       "Own business", "Rent of property", "Other"],
    "dwelling_type": [(1, "Apartment"), (2, "Detached house"), (3, "Part of a house"), (4, "Dormitory"),
                      (9, "Other (specify)", "required")],
    "tenure": [(1, "Owned by the household"), (2, "Rented"), (3, "Provided free of charge"), (9, "Other", "shown")],
    "amenities": ["Piped water", "Sewerage", "Central heating", "Gas", "Hot water", "Bath or shower", "Flush toilet",
                  "Fixed telephone line", "Internet connection", "None of these"],
    "heating": [(1, "Gas"), (2, "Electricity"), (3, "Coal"), (4, "Wood"), (5, "District heating"),
                (9, "Other", "shown")],
    "satisfaction": ["Very satisfied", "Rather satisfied", "Neither", "Rather dissatisfied", "Very dissatisfied"],
    "health": ["Very good", "Good", "Fair", "Bad", "Very bad"],
}

RULES = [
    ("name", "condition", "message"),
    ("married_minor", "${age} < 18 and ${marital} in (2, 3, 4)",
     "A respondent under 18 is married, divorced or widowed. Please check the age and the marital status."),
    ("children_alone", "${household_size} < 3 and ${children} > 1",
     "A household of at most two people has two or more children under 16 and no adult. Please check."),
    ("income_source", "${working_members} > 0 and (${income_sources} is not answered or ${income_sources} not in "
     "(1, 6)) and ${income} is answered", None),
    ("apartment_rooms", "${dwelling_type} = 1 and ${rooms} > 10",
     "An apartment with more than 10 rooms. Please check the number of rooms."),
    ("small_area", "${floor_area} is answered and ${floor_area} < 15 and ${household_size} > 4",
     "A very small floor area for a large household."),
    ("dwelling_missing", "${agreed} is answered and some of ${dwelling_type}..${rooms} is not answered and "
     "${age} is answered", "Dwelling details are missing."),
]

START = "questionnaire=7; interviewer=12; region=1; settlement=1001; settlement_type=2"
TESTS = [
    ("test", "answers", "expect_path", "expect_rules"),
    ("a refusal ends the interview", START + "; agreed=2", "questionnaire..agreed, end", "none"),
    ("a minor skips the marital status", START + "; agreed=1; sex=2; age=16; education=3; household_size=1",
     "questionnaire..age, education, household_size, working_members", None),
    ("two children alone is an error", START + "; agreed=1; sex=1; age=30; marital=1; education=3; household_size=2; "
     "children=2", None, "children_alone, dwelling_missing"),
]


def main():
    book = Workbook()
    survey = book.active
    survey.title = "survey"
    for row in SURVEY:
        survey.append(list(row))
    choices = book.create_sheet("choices")
    choices.append(["list_name", "name", "label", "text"])
    for name, items in LISTS.items():
        for number, item in enumerate(items, 1):
            if isinstance(item, str):
                item = (number, item)
            choices.append([name, item[0], item[1], item[2] if len(item) > 2 else None])
    rules = book.create_sheet("rules")
    for row in RULES:
        rules.append(list(row))
    classifiers = book.create_sheet("classifiers")
    classifiers.append(["classifier", "code", "label", "file"])
    classifiers.append(["Settlements", None, None, "settlements.csv"])
    settings = book.create_sheet("settings")
    settings.append(["form_title", "version"])
    settings.append(["Household living conditions 2027", 4])
    tests = book.create_sheet("tests")
    for row in TESTS:
        tests.append(list(row))
    book.save(sys.argv[1])


if __name__ == "__main__":
    main()
