// The report page's charts and event table, drawn from the data block the generator wrote. Charts
// show a min/max (or presence) decimation of the visible range, one bucket per pixel column, so
// they stay smooth with 100,000 polls; the tables and the summary always count every line.
(function () {
  'use strict';

  var probe = document.getElementById('probe');
  var violations = 0;
  document.addEventListener('securitypolicyviolation', function () {
    violations += 1;
    probe.setAttribute('data-csp-violations', String(violations));
  });
  probe.setAttribute('data-csp-violations', '0');

  var data = JSON.parse(document.getElementById('report-data').textContent);
  var FIRST_REGISTER = 50;
  var EVENT_COLORS = ['#1e88e5', '#00897b', '#d50000', '#43a047', '#f9a825', '#000000', '#9e9e9e'];
  var EVENT_STYLES = ['triangle', 'rectRot', 'triangle', 'triangle', 'circle', 'crossRot', 'circle'];
  // Kinds listed with the events but left off the timeline.
  var LIST_ONLY = { 'alarm state unchanged': true };
  var PALETTE = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2', '#17becf',
    '#bcbd22', '#7f7f7f'];
  var EVENTS_PER_PAGE = 200;

  function undelta(values) {
    var out = new Float64Array(values.length);
    var v = 0;
    for (var i = 0; i < values.length; i++) { v += values[i]; out[i] = v; }
    return out;
  }
  function pad(n, width) { var s = String(n); while (s.length < (width || 2)) { s = '0' + s; } return s; }
  // Times in the offset the report was made in, so every reader sees the same clock.
  // Axis labels: the clock, with milliseconds on views shorter than a minute and the date in
  // front on views longer than a day.
  function tickLabel(t, span) {
    var d = new Date(t + data.tz * 60000);
    var clock = formatTime(t, false);
    if (span < 60000) { return clock + '.' + pad(d.getUTCMilliseconds(), 3); }
    return span > 86400000 ? [pad(d.getUTCMonth() + 1) + '-' + pad(d.getUTCDate()), clock] : clock;
  }
  function formatTime(t, withDate) {
    var d = new Date(t + data.tz * 60000);
    var clock = pad(d.getUTCHours()) + ':' + pad(d.getUTCMinutes()) + ':' + pad(d.getUTCSeconds());
    var date = d.getUTCFullYear() + '-' + pad(d.getUTCMonth() + 1) + '-' + pad(d.getUTCDate());
    return withDate ? date + ' ' + clock + '.' + pad(d.getUTCMilliseconds(), 3) : clock;
  }
  function lowerBound(xs, x) {
    var lo = 0, hi = xs.length;
    while (lo < hi) { var mid = (lo + hi) >> 1; if (xs[mid] < x) { lo = mid + 1; } else { hi = mid; } }
    return lo;
  }
  function el(tag, attrs, text) {
    var node = document.createElement(tag);
    for (var k in attrs || {}) { node.setAttribute(k, attrs[k]); }
    if (text !== undefined) { node.textContent = text; }
    return node;
  }

  // Points of (xs, ys) within [x0, x1] (plus one on each side, so lines reach the edges): all of
  // them when few, else the first, minimum, maximum and last of each of `buckets` columns.
  function decimate(xs, ys, x0, x1, buckets) {
    var from = Math.max(0, lowerBound(xs, x0) - 1);
    var to = Math.min(xs.length, lowerBound(xs, x1) + 1);
    var out = [];
    var i;
    if (to - from <= 4 * buckets) {
      for (i = from; i < to; i++) { out.push({ x: xs[i], y: ys[i] }); }
      return out;
    }
    var width = (x1 - x0) / buckets;
    var bucket = null, first, last, lo, hi;
    function flush() {
      var picked = [first, lo, hi, last].sort(function (a, b) { return a - b; });
      for (var k = 0; k < picked.length; k++) {
        if (k === 0 || picked[k] !== picked[k - 1]) { out.push({ x: xs[picked[k]], y: ys[picked[k]] }); }
      }
    }
    for (i = from; i < to; i++) {
      var b = Math.floor((xs[i] - x0) / width);
      if (b !== bucket) {
        if (bucket !== null) { flush(); }
        bucket = b; first = last = lo = hi = i;
      } else {
        last = i;
        if (ys[i] < ys[lo]) { lo = i; }
        if (ys[i] > ys[hi]) { hi = i; }
      }
    }
    if (bucket !== null) { flush(); }
    return out;
  }

  // One point per pixel column in which row `row` has any time of `xs` (selected by `keep`).
  function presence(xs, keep, row, x0, x1, buckets) {
    var from = lowerBound(xs, x0), to = lowerBound(xs, x1 + 1e-9);
    var width = (x1 - x0) / buckets || 1;
    var out = [], last = null;
    for (var i = from; i < to && i < xs.length; i++) {
      if (!keep(i)) { continue; }
      var b = Math.floor((xs[i] - x0) / width);
      if (b !== last) { out.push({ x: xs[i], y: row, i: i }); last = b; }
    }
    return out;
  }

  // Counts the saturated pixels in the chart area: data drawn, not axes, grid or labels (grey).
  var inkCounter = {
    id: 'inkCounter',
    afterRender: function (chart) {
      var area = chart.chartArea, ctx = chart.ctx, ratio = chart.currentDevicePixelRatio || 1;
      var x = Math.floor(area.left * ratio), y = Math.floor(area.top * ratio);
      var w = Math.max(1, Math.floor((area.right - area.left) * ratio));
      var h = Math.max(1, Math.floor((area.bottom - area.top) * ratio));
      var pixels = ctx.getImageData(x, y, w, h).data, ink = 0;
      for (var p = 0; p < pixels.length; p += 4) {
        var r = pixels[p], g = pixels[p + 1], b = pixels[p + 2];
        if (pixels[p + 3] > 0 && Math.max(r, g, b) - Math.min(r, g, b) > 24) { ink++; }
      }
      var points = 0;
      chart.data.datasets.forEach(function (set) { points += set.data.length; });
      var box = chart.canvas.parentNode;
      box.setAttribute('data-ink', String(ink));
      box.setAttribute('data-points', String(points));
      box.setAttribute('data-rendered', 'true');
    }
  };

  function baseOptions(view, yTitle) {
    return {
      animation: false, responsive: true, maintainAspectRatio: false, parsing: false, normalized: true,
      interaction: { mode: 'nearest', intersect: false },
      plugins: { legend: { display: true, position: 'top', align: 'end', labels: { boxWidth: 12, font: { size: 11 } } },
                 tooltip: { callbacks: { title: function (items) { return items.length ? formatTime(items[0].parsed.x, true) : ''; } } } },
      scales: {
        x: { type: 'linear', min: view.x0, max: view.x1,
             ticks: { maxRotation: 0, autoSkipPadding: 20, callback: function (v) { return tickLabel(v, view.x1 - view.x0); } } },
        // One width for every y axis, so the charts of a device line up in time.
        y: { title: { display: !!yTitle, text: yTitle }, afterFit: function (scale) { scale.width = 120; } }
      }
    };
  }

  function buildDevice(device, section) {
    var id = device.id;
    var polls = { t: undelta(device.polls.t), ms: device.polls.ms, o: device.polls.o, detail: {} };
    device.polls.d.forEach(function (pair) { polls.detail[pair[0]] = pair[1]; });
    var records = { t: undelta(device.records.t), r: device.records.r.map(undelta) };
    var events = device.events.map(function (k) { return data.events[k]; });
    var eventTimes = events.map(function (e) { return e[0]; });
    var all = device.span.slice();
    if (polls.t.length) { all.push(polls.t[0], polls.t[polls.t.length - 1]); }
    if (records.t.length) { all.push(records.t[0], records.t[records.t.length - 1]); }
    if (eventTimes.length) { all.push(eventTimes[0], eventTimes[eventTimes.length - 1]); }
    var full = { x0: Math.min.apply(null, all), x1: Math.max.apply(null, all) };
    if (!(full.x1 > full.x0)) { full.x0 -= 500; full.x1 += 500; }
    var view = { x0: full.x0, x1: full.x1 };
    var body = section.querySelector('.device-body');
    var charts = [];

    var toolbar = el('div', { 'class': 'toolbar' });
    [['◀ pan', function () { pan(-0.5); }], ['pan ▶', function () { pan(0.5); }],
     ['zoom in', function () { zoom(0.5); }], ['zoom out', function () { zoom(2); }],
     ['reset', function () { setView(full.x0, full.x1); }]].forEach(function (b) {
      var button = el('button', { type: 'button' }, b[0]);
      button.addEventListener('click', b[1]);
      toolbar.appendChild(button);
    });
    toolbar.appendChild(el('span', { 'class': 'hint' },
      'drag across a chart to zoom into that time, Shift+wheel to zoom, double-click to reset; the three charts move together'));
    body.appendChild(toolbar);

    function box(kind, title) {
      body.appendChild(el('div', { 'class': 'chart-title' }, title));
      var div = el('div', { 'class': 'chart ' + kind, 'data-chart': kind, 'data-device': String(id) });
      var canvas = el('canvas');
      div.appendChild(canvas);
      body.appendChild(div);
      return canvas;
    }

    // Timeline: one row per outcome seen, then one per kind of event.
    var rows = [];
    data.outcomes.forEach(function (outcome, index) {
      if (Array.prototype.indexOf.call(polls.o, index) >= 0) {
        rows.push({ outcome: index, label: outcome.name, color: outcome.color });
      }
    });
    data.eventKinds.forEach(function (name, kind) {
      if (!LIST_ONLY[name] && events.some(function (e) { return e[2] === kind; })) { rows.push({ kind: kind, label: name }); }
    });
    var timelineCanvas = box('timeline', 'Poll outcomes and events');
    timelineCanvas.parentNode.style.height = (48 + 22 * Math.max(1, rows.length)) + 'px';
    timelineCanvas.parentNode.setAttribute('data-rows', String(rows.length));
    function timelineData(buckets) {
      return rows.map(function (row, y) {
        var points = row.outcome !== undefined
          ? presence(polls.t, function (i) { return polls.o[i] === row.outcome; }, y, view.x0, view.x1, buckets)
          : presence(eventTimes, function (i) { return events[i][2] === row.kind; }, y, view.x0, view.x1, buckets);
        var color = row.outcome !== undefined ? row.color : EVENT_COLORS[row.kind];
        return {
          label: row.label, data: points, showLine: false, borderColor: color, backgroundColor: color,
          pointStyle: row.outcome !== undefined ? 'line' : EVENT_STYLES[row.kind], rotation: row.outcome !== undefined ? 90 : 0,
          pointRadius: row.outcome !== undefined ? 6 : 5, pointBorderWidth: 2
        };
      });
    }
    var timelineOptions = baseOptions(view, '');
    timelineOptions.plugins.legend.display = false;
    timelineOptions.scales.y = { min: -0.5, max: rows.length - 0.5, reverse: true,
      afterBuildTicks: function (scale) { scale.ticks = rows.map(function (row, i) { return { value: i }; }); },
      ticks: { autoSkip: false, callback: function (v) { return rows[v] ? rows[v].label : ''; } },
      grid: { display: false }, afterFit: function (scale) { scale.width = 120; } };
    timelineOptions.plugins.tooltip.callbacks.label = function (item) {
      var row = rows[item.parsed.y];
      if (row.kind === undefined) {
        var why = polls.detail[item.raw.i];
        return row.label + (why ? ': ' + why : '') + ' (poll ' + polls.ms[item.raw.i] + ' ms)';
      }
      var e = events[item.raw.i];
      return [row.label, e[4], e[5], e[6], e[7]].filter(function (s) { return s; }).join(' · ');
    };
    var timelineChart = new Chart(timelineCanvas, { type: 'scatter', data: { datasets: [] }, options: timelineOptions,
      plugins: [inkCounter] });
    charts.push({ chart: timelineChart, data: timelineData });

    // Register values: the ones that change, up to four, are shown first.
    var changing = [];
    records.r.forEach(function (values, r) {
      for (var i = 1; i < values.length; i++) { if (values[i] !== values[0]) { changing.push(r); return; } }
    });
    var picked = {};
    (changing.length ? changing.slice(0, 4) : [0]).forEach(function (r) { picked[r] = true; });
    var pick = el('div', { 'class': 'regpick' });
    pick.appendChild(el('span', {}, 'registers:'));
    records.r.forEach(function (values, r) {
      var label = el('label');
      var box2 = el('input', { type: 'checkbox', 'data-register': String(FIRST_REGISTER + r) });
      box2.checked = !!picked[r];
      box2.addEventListener('change', function () { picked[r] = box2.checked; redraw(); });
      label.appendChild(box2);
      label.appendChild(document.createTextNode(' r' + (FIRST_REGISTER + r)));
      pick.appendChild(label);
    });
    var registerCanvas = box('registers', 'Register values (' + records.t.length + ' records' +
      (records.t.length ? ')'
        : data.outcomes.some(function (o, index) {
          return o.published && Array.prototype.indexOf.call(polls.o, index) >= 0;
        })
          ? ': its records are not the 63-byte layout of registers 50..75)'
          : ': the device published none)'));
    body.insertBefore(pick, registerCanvas.parentNode);
    function registerData(buckets) {
      var sets = [];
      records.r.forEach(function (values, r) {
        if (!picked[r]) { return; }
        var color = PALETTE[r % PALETTE.length];
        sets.push({ label: 'r' + (FIRST_REGISTER + r), data: decimate(records.t, values, view.x0, view.x1, buckets),
          borderColor: color, backgroundColor: color, borderWidth: 1.5, pointRadius: 0, pointHitRadius: 4, stepped: true });
      });
      return sets;
    }
    var registerChart = new Chart(registerCanvas, { type: 'line', data: { datasets: [] },
      options: baseOptions(view, 'value'), plugins: [inkCounter] });
    charts.push({ chart: registerChart, data: registerData });

    var pollCanvas = box('polltime', 'Poll time (' + polls.t.length + ' polls)');
    function pollData(buckets) {
      return [{ label: 'poll ms', data: decimate(polls.t, polls.ms, view.x0, view.x1, buckets),
        borderColor: '#1565c0', backgroundColor: '#1565c0', borderWidth: 1, pointRadius: polls.t.length > 500 ? 0 : 1.5 }];
    }
    var pollChart = new Chart(pollCanvas, { type: 'line', data: { datasets: [] }, options: baseOptions(view, 'ms'),
      plugins: [inkCounter] });
    charts.push({ chart: pollChart, data: pollData });

    function redraw() {
      charts.forEach(function (c) {
        var buckets = Math.max(50, Math.round(c.chart.chartArea ? c.chart.chartArea.right - c.chart.chartArea.left : c.chart.width));
        c.chart.options.scales.x.min = view.x0;
        c.chart.options.scales.x.max = view.x1;
        c.chart.data.datasets = c.data(buckets);
        c.chart.update('none');
      });
    }
    function setView(x0, x1) {
      var span = full.x1 - full.x0;
      if (x1 - x0 < 20) { var mid = (x0 + x1) / 2; x0 = mid - 10; x1 = mid + 10; }
      if (x1 - x0 > span) { x0 = full.x0; x1 = full.x1; }
      if (x0 < full.x0) { x1 += full.x0 - x0; x0 = full.x0; }
      if (x1 > full.x1) { x0 -= x1 - full.x1; x1 = full.x1; }
      view.x0 = x0; view.x1 = x1;
      section.setAttribute('data-view', Math.round(x0) + ',' + Math.round(x1));
      redraw();
    }
    function pan(fraction) { var d = (view.x1 - view.x0) * fraction; setView(view.x0 + d, view.x1 + d); }
    function zoom(factor, center) {
      var c = center === undefined ? (view.x0 + view.x1) / 2 : center;
      setView(c - (c - view.x0) * factor, c + (view.x1 - c) * factor);
    }

    charts.forEach(function (c) {
      var canvas = c.chart.canvas, container = canvas.parentNode, start = null, band = null;
      canvas.addEventListener('mousedown', function (ev) {
        start = ev.offsetX;
        band = el('div', { 'class': 'selection' });
        band.style.left = start + 'px'; band.style.width = '0px';
        container.appendChild(band);
      });
      canvas.addEventListener('mousemove', function (ev) {
        if (start === null) { return; }
        band.style.left = Math.min(start, ev.offsetX) + 'px';
        band.style.width = Math.abs(ev.offsetX - start) + 'px';
      });
      function finish(ev) {
        if (start === null) { return; }
        var end = ev.offsetX, scale = c.chart.scales.x;
        container.removeChild(band);
        if (Math.abs(end - start) > 4) {
          var a = scale.getValueForPixel(Math.min(start, end)), b = scale.getValueForPixel(Math.max(start, end));
          setView(a, b);
        }
        start = null;
      }
      canvas.addEventListener('mouseup', finish);
      canvas.addEventListener('mouseleave', finish);
      canvas.addEventListener('dblclick', function () { setView(full.x0, full.x1); });
      canvas.addEventListener('wheel', function (ev) {
        if (!ev.shiftKey && !ev.ctrlKey) { return; }
        ev.preventDefault();
        var delta = ev.deltaY || ev.deltaX;
        zoom(delta > 0 ? 1.25 : 0.8, c.chart.scales.x.getValueForPixel(ev.offsetX));
      }, { passive: false });
    });
    setView(full.x0, full.x1);
  }

  function buildEvents() {
    var holder = document.getElementById('events-table');
    var page = 0, pages = Math.max(1, Math.ceil(data.events.length / EVENTS_PER_PAGE));
    var table = el('table');
    var head = el('tr');
    ['time', 'device', 'event', 'level', 'name', 'id', 'value', 'text'].forEach(function (h) { head.appendChild(el('th', {}, h)); });
    var thead = el('thead'); thead.appendChild(head); table.appendChild(thead);
    var tbody = el('tbody'); table.appendChild(tbody);
    var pager = el('div', { 'class': 'pager' });
    var back = el('button', { type: 'button' }, '◀ earlier'), next = el('button', { type: 'button' }, 'later ▶');
    var where = el('span');
    back.addEventListener('click', function () { if (page > 0) { page--; show(); } });
    next.addEventListener('click', function () { if (page + 1 < pages) { page++; show(); } });
    pager.appendChild(back); pager.appendChild(where); pager.appendChild(next);
    function show() {
      while (tbody.firstChild) { tbody.removeChild(tbody.firstChild); }
      var end = Math.min(data.events.length, (page + 1) * EVENTS_PER_PAGE);
      for (var i = page * EVENTS_PER_PAGE; i < end; i++) {
        var e = data.events[i], tr = el('tr', { 'data-kind': data.eventKinds[e[2]] });
        tr.appendChild(el('td', {}, formatTime(e[0], true)));
        tr.appendChild(el('td', {}, String(e[1])));
        tr.appendChild(el('td', {}, data.eventKinds[e[2]]));
        for (var k = 3; k < 8; k++) { tr.appendChild(el('td', k === 7 ? { 'class': 'text' } : {}, e[k])); }
        tbody.appendChild(tr);
      }
      where.textContent = data.events.length ? 'events ' + (page * EVENTS_PER_PAGE + 1) + '–' + end + ' of ' + data.events.length
        : 'no events';
      back.disabled = page === 0; next.disabled = page + 1 >= pages;
    }
    holder.appendChild(pager); holder.appendChild(table);
    show();
  }

  data.devices.forEach(function (device) {
    buildDevice(device, document.getElementById('device-' + device.id));
  });
  buildEvents();
  document.body.setAttribute('data-charts', String(document.querySelectorAll('.chart[data-rendered]').length));
  // What the page fetched, which must be nothing: every byte is in this file.
  setTimeout(function () {
    probe.setAttribute('data-resource-entries', String(performance.getEntriesByType('resource').length));
    document.body.setAttribute('data-report-ready', 'true');
  }, 0);
})();
