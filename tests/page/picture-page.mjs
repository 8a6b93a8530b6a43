// A picture of the page a running service serves, once its markets are shown:
//   node picture-page.mjs URL FILE.png
// (scripts/test-windows.sh, for the Windows service under wine).
import { launchChromium } from './harness.mjs';

const [url, file] = process.argv.slice(2);
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(url);
  // A market's row: the board came over the events.
  await page.waitForFunction(() => document.body.innerText.includes('Binance'), null, { timeout: 30000 });
  await page.screenshot({ path: file });
} finally {
  await browser.close();
}
