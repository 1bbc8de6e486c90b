// Holds back the page's replies: the next `times` requests that `matches` (a URL test) reach the
// backend at once, but their replies are delivered only when the test calls `release()`. A request
// the page aborts meanwhile is never delivered.
export async function holdReplies(page, matches, times) {
  let release;
  const released = new Promise((ok) => (release = ok));
  const held = [];
  await page.route(matches, async (route) => {
    const response = await route.fetch();
    held.push(route.request().url());
    await released;
    await route.fulfill({ response }).catch(() => {});
  }, { times });
  return { held, release };
}
