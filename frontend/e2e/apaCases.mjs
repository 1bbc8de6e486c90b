// 35 references for comparing the backend's APA reference list with the Citation Style Language's
// APA style (tests/apaList.mjs): the rules of APA 7 that a reference list exercises (same authors
// in the same year, one author before several, initials, particles, organisations, 20 and 21
// authors, no author, no date, page ranges, titles ending in "?" or "!") and ordinary articles.
import { referenceId } from "./fixtures.mjs";

const FAMILIES = ["Abbott", "Baker", "Carter", "Dixon", "Ellis", "Foster", "Grant", "Hayes", "Irwin", "Jensen", "Kumar", "Lopez", "Moreno", "Novak", "Owens", "Patel", "Quinn", "Reyes", "Sato", "Tanaka", "Usman"];
const GIVEN = ["Alice", "Bruno", "Chloe", "Daniel", "Elena", "Farid", "Grace", "Hugo", "Ines", "Jonas", "Keiko", "Liam", "Mona", "Nils", "Olga", "Pablo", "Rosa", "Sven", "Tara", "Umar", "Vera"];
// `count` authors "Given Family" whose family names start with `first` and then run alphabetically.
const names = (first, count) => FAMILIES.slice(0, count).map((family, i) => `${GIVEN[i]} ${i === 0 ? first : family}`);

const CASES = [
  // Ordinary articles, stored in the forms the card and the library files give.
  { authors: ["Carl Zimmer", "Ana Rossi"], year: 2019, title: "Effects of sodium restriction on blood pressure", journal: "Journal of Hypertension", volume: "37", issue: "4", pages: "100-110", doi: "10.1097/HJH.0000000000001234" },
  { authors: ["Lee, Kim Ann", "Park, Ji-won"], year: 2014, title: "Home visits after stroke", journal: "Stroke", volume: "45", issue: "2", pages: "200--215", doi: "https://dx.doi.org/10.1161/STROKEAHA.113.003451" },
  { authors: ["Smith JA", "Lee K"], year: 2013, title: "Aspirin for primary prevention", journal: "BMJ", volume: "346", pages: "f3245" },
  { authors: ["O'Brien, Mary", "de la Cruz, Maria"], year: 2012, title: "Falls in nursing homes.", journal: "Age & Ageing", volume: "41", issue: "3", pages: "299 - 305" },
  { authors: ["Nguyen, Thi Hoa"], year: 2020, title: "Mobile reminders for tuberculosis treatment", journal: "PLOS ONE", volume: "15", issue: "3", pages: "e0229346", doi: "10.1371/journal.pone.0229346" },
  { authors: ["Olsen, Kari", "Berg, Lars", "Dahl, Nina"], year: 2016, title: "Hand hygiene compliance in intensive care", journal: "The Lancet", volume: "388", issue: "10050", pages: "1234-1239" },
  // Same authors, same year: "a", "b", "c" in title order.
  { authors: ["Ana Rossi", "Ben Kowalski"], year: 2018, title: "Barriers to statin adherence", journal: "Atherosclerosis", volume: "270", pages: "10-16" },
  { authors: ["Ana Rossi", "Ben Kowalski"], year: 2018, title: "Adherence to statins in older adults", journal: "Atherosclerosis", volume: "271", pages: "5-9" },
  { authors: ["Brown, Bea"], year: 2018, title: "Zinc and wound healing", journal: "Nutrients", volume: "10", issue: "1", pages: "33-40" },
  { authors: ["Brown, Bea"], year: 2018, title: "Iron stores in athletes", journal: "Nutrients", volume: "10", issue: "4", pages: "401-409" },
  { authors: ["Brown, Bea"], year: 2018, title: "Calcium intake in adolescents", journal: "Nutrients", volume: "10", issue: "2", pages: "120-128" },
  { authors: ["Brown, Bea"], year: 2017, title: "Vitamin D in winter", journal: "Nutrients", volume: "9", issue: "12", pages: "1301-10" },
  // By the first author's initials after the family name.
  { authors: ["Brown, Adam"], year: 2020, title: "Screening for atrial fibrillation", journal: "Heart", volume: "106", issue: "5", pages: "321-327" },
  // One author before several with the same first author; then by the following authors.
  { authors: ["Zoe Adams", "Bea Brown"], year: 2019, title: "Sleep and memory consolidation", journal: "Sleep", volume: "42", issue: "1", pages: "1-9" },
  { authors: ["Zoe Adams"], year: 2020, title: "Naps in shift workers", journal: "Sleep", volume: "43", issue: "2", pages: "10-19" },
  { authors: ["Zoe Adams", "Carl Chen"], year: 2017, title: "Caffeine and night shifts", journal: "Sleep", volume: "40", issue: "6", pages: "50-58" },
  { authors: ["Adams, Zoe", "Brown, Bea", "Chen, Carl"], year: 2019, title: "Light exposure at night", journal: "Sleep", volume: "42", issue: "8", pages: "70-79" },
  // Given names with a hyphen, initials with periods, particles, accents, apostrophes.
  { authors: ["Jean-Paul Sartre"], year: 2015, title: "Existential distress in palliative care", journal: "Palliative Medicine", volume: "29", issue: "2", pages: "150-157" },
  { authors: ["Lin, Mei-Hua", "John Carter"], year: 2021, title: "Text messaging and medication adherence in hypertension", journal: "Journal of Medical Internet Research", volume: "23", issue: "7", pages: "e25674", doi: "10.2196/25674" },
  { authors: ["Dupont, J.-C."], year: 2009, title: "Rabies vaccination schedules", journal: "Vaccine", volume: "27", issue: "15", pages: "2100-2105" },
  { authors: ["J.R.R. Tolkien"], year: 1999, title: "Long walks and cardiovascular health", journal: "Circulation", volume: "100", pages: "1-3" },
  { authors: ["Ludwig van Beethoven"], year: 2012, title: "Hearing loss in composers", journal: "Otology & Neurotology", volume: "33", issue: "1", pages: "1-5" },
  { authors: ["Émile Müller", "Søren Kierkegaard"], year: 2011, title: "Anxiety and decision making in surgery", journal: "Scandinavian Journal of Surgery", volume: "100", issue: "2", pages: "80-86" },
  // Titles ending in "?" or "!".
  { authors: ["Garcia, Ana"], year: 2021, title: "Does exercise prevent falls?", journal: "BMJ", volume: "372", pages: "n245", doi: "10.1136/bmj.n245" },
  { authors: ["Olsen, Kari"], year: 2016, title: "Wash your hands!", journal: "Journal of Hospital Infection", volume: "94", issue: "3", pages: "211-212" },
  // Organisations as authors, alone and beside people.
  { authors: ["World Health Organization"], year: 2020, title: "Physical activity and sedentary behaviour", journal: "Weekly Epidemiological Record", volume: "95", issue: "12", pages: "101-112" },
  { authors: ["Centers for Disease Control and Prevention"], year: 2019, title: "Influenza vaccination coverage among health care personnel", journal: "Morbidity and Mortality Weekly Report", volume: "68", issue: "5", pages: "1-10" },
  { authors: ["RECOVERY Collaborative Group", "Peter Horby", "Wei Shen Lim"], year: 2021, title: "Dexamethasone in hospitalized patients with Covid-19", journal: "New England Journal of Medicine", volume: "384", issue: "8", pages: "693-704", doi: "10.1056/NEJMoa2021436" },
  { authors: ["王小明"], year: 2022, title: "高血壓患者的飲食控制", journal: "中華醫學雜誌", volume: "102", issue: "3", pages: "45-50" },
  // 20 authors are all listed; 21 give the first 19, an ellipsis and the last.
  { authors: names("Thompson", 20), year: 2022, title: "Twenty investigators of one trial", journal: "Trials", volume: "23", pages: "100" },
  { authors: names("Underwood", 21), year: 2022, title: "Twenty-one investigators of one trial", journal: "Trials", volume: "23", pages: "101" },
  // No author, no date, no volume.
  { authors: [], year: 2020, title: "Guideline for hand hygiene in health-care settings", journal: "Infection Control Today", volume: "4", issue: "2" },
  { authors: ["Keller, Tom"], year: null, title: "Cohort retention in rural clinics", journal: "Cohort Letters", volume: "2" },
  { authors: ["Keller, Tom"], year: 2014, title: "Cohort methods in rural health", journal: "Cohort Letters", volume: "1", pages: "5-12" },
  { authors: ["Park, Ji-won"], year: 2010, title: "Telehealth for heart failure", journal: "Health Affairs", issue: "3", pages: "12-18" },
];

// The references as seeded: each with an id and the fields the list needs.
export function apaCases() {
  return CASES.map((c, i) => ({
    id: referenceId(),
    abstract: "",
    keywords: [],
    key_findings: [],
    created_at: new Date(Date.UTC(2024, 0, 1) + i * 60000).toISOString().replace(/\.\d{3}Z$/, "+00:00"),
    ...c,
  }));
}
