// Opens an exported HTML page in headless Chromium with Ruffle standing in
// for the Flash plug-in (its polyfill takes over OBJECT/EMBED elements).
// usage: node html_page.js MODULES DIR PAGE
// Prints "REQ <path>" for every file asked of DIR (decoded), "META <w> <h>"
// once the embedded movie is loaded, every console line as "LOG <text>",
// and "DONE" at the end of a run that got there.
const http = require('http');
const fs = require('fs');
const path = require('path');
const os = require('os');
const [modules, dir, pageName] = process.argv.slice(2);
const { chromium } = require(path.join(modules, 'node_modules/playwright-core'));
const ruffleDir = path.join(modules, 'node_modules/@ruffle-rs/ruffle');
const inject = `<script>window.RufflePlayer = {config: {publicPath: '/ruffle/', autoplay: 'on',
  unmuteOverlay: 'hidden', splashScreen: false, logLevel: 'warn', preferredRenderer: 'canvas'}};</script>
<script src="/ruffle/ruffle.js"></script>`;
const types = {'.wasm': 'application/wasm', '.js': 'text/javascript', '.swf': 'application/x-shockwave-flash',
               '.html': 'text/html'};
const srv = http.createServer((req, res) => {
  const url = req.url.split('?')[0];
  if (url.startsWith('/ruffle/')) {
    const f = path.join(ruffleDir, path.basename(url));
    if (fs.existsSync(f)) {
      res.setHeader('Content-Type', types[path.extname(f)] || 'application/octet-stream');
      return res.end(fs.readFileSync(f));
    }
  } else {
    const name = decodeURIComponent(url.slice(1));
    console.log('REQ /' + name);
    const f = path.join(dir, path.basename(name));
    if (name.indexOf('/') < 0 && fs.existsSync(f)) {
      res.setHeader('Content-Type', types[path.extname(f).toLowerCase()] || 'application/octet-stream');
      let body = fs.readFileSync(f);
      if (path.extname(f).toLowerCase() === '.html') body = inject + body.toString('latin1');
      return res.end(body);
    }
  }
  res.statusCode = 404;
  res.end();
});
const fail = (why) => { console.log('FAIL ' + why); process.exit(2); };
setTimeout(() => fail('time-out'), 90000);
srv.listen(0, '127.0.0.1', async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'page-'));
  try {
    const ctx = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium', headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync']});
    const pg = ctx.pages()[0] || await ctx.newPage();
    pg.on('console', m => console.log('LOG ' + m.text().replace(/\n/g, ' ')));
    await pg.goto(`http://127.0.0.1:${srv.address().port}/${encodeURIComponent(pageName)}`);
    const meta = await pg.waitForFunction(() => {
      const p = document.querySelector('ruffle-object, ruffle-embed');
      return p && p.metadata ? [p.metadata.width, p.metadata.height] : null;
    }, null, {timeout: 60000});
    const [w, h] = await meta.jsonValue();
    console.log(`META ${w} ${h}`);
    await ctx.close();
  } catch (e) {
    fail(String(e).replace(/\n/g, ' '));
  }
  fs.rmSync(profile, {recursive: true, force: true});
  srv.close();
  console.log('DONE');
  process.exit(0);
});
