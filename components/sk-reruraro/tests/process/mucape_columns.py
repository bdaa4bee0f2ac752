"""Two independent transcriptions of most-unstable CAPE for one model column,
used by ncl_compare.py to tell the parcel and adiabat difference between the
store and NCL apart from any other difference.

ncl_mcape: NCL's wrf_cape_2d (RIP's CAPE): the parcel of highest theta-e in
  the lowest 3000 m AGL, averaged over a 500 m deep layer, lifted dry to its
  LCL and then along the pseudo-adiabat lookup table NCL ships
  (psadilookup.dat); CAPE is the accumulated buoyant energy from the LFC
  (the minimum of accumulated energy at or above the LCL) to the highest
  level of non-negative buoyancy.

store_mucape: the store's most-unstable CAPE: the surface (2 m) point and
  the model levels, the level of highest theta-e within 300 hPa of the
  surface, lifted dry to its LCL and then along the Wobus saturated adiabat;
  the positive area from the LCL to the highest equilibrium level, in
  sub-layers of at most 10 hPa.

Columns are bottom first. Everything is plain Python floats (IEEE doubles,
the C library's pow/log/exp), so the store transcription follows the
compiled arithmetic closely.
"""
import bisect
import math

# ---------------------------------------------------------------- NCL / RIP
G = 9.81
RD = 287.04
CP = 1004.0
GAMMA = RD / CP
GAMMAMD = 0.608 - 0.887
CPMD = 0.887
EPS = 0.622
TLCLC1, TLCLC2, TLCLC3, TLCLC4 = 2840.0, 3.5, 4.805, 55.0
THTECON1, THTECON2, THTECON3 = 3376.0, 2.54, 0.81
EZERO, ESLCON1, ESLCON2, CELKEL = 6.112, 17.67, 29.65, 273.15

PSADI_PATH = "/usr/share/ncarg/data/asc/psadilookup.dat"


class PseudoAdiabats:
    """NCL's pseudo-adiabat table: temperature (K) by theta-e (K) and pressure (hPa)."""

    def __init__(self, path=PSADI_PATH):
        with open(path) as f:
            lines = f.read().splitlines()
        nthte, nprs = (int(v) for v in lines[14].split())
        values = [float(v) for line in lines[15:] for v in line.split()]
        self.thte = values[:nthte]
        self.prs = values[nthte:nthte + nprs]
        body = values[nthte + nprs:nthte + nprs + nthte * nprs]
        self.tmk = [body[j * nprs:(j + 1) * nprs] for j in range(nthte)]
        self.neg_prs = [-p for p in self.prs]

    def temperature(self, thte, prs):
        if prs <= self.prs[-1]:
            return thte * (prs / 1000.0) ** GAMMA
        jt = bisect.bisect_right(self.thte, thte) - 1
        if not (0 <= jt < len(self.thte) - 1):
            raise ValueError(f"theta-e {thte} outside the pseudo-adiabat table")
        # prs <= prs[ip] and prs > prs[ip + 1] (the table falls with ip).
        ip = bisect.bisect_left(self.neg_prs, -prs)
        if ip < len(self.prs) and self.prs[ip] < prs:
            ip -= 1
        ip = max(ip, 0)
        while ip + 1 < len(self.prs) and not (prs <= self.prs[ip] and prs > self.prs[ip + 1]):
            ip += 1
        if ip + 1 >= len(self.prs):
            raise ValueError(f"pressure {prs} outside the pseudo-adiabat table")
        fj = (thte - self.thte[jt]) / (self.thte[jt + 1] - self.thte[jt])
        fi = (self.prs[ip] - prs) / (self.prs[ip] - self.prs[ip + 1])
        t = self.tmk
        return ((1.0 - fi) * (1.0 - fj) * t[jt][ip] + (1.0 - fi) * fj * t[jt + 1][ip] +
                fi * (1.0 - fj) * t[jt][ip + 1] + fi * fj * t[jt + 1][ip + 1])


def _virtual(t, q):
    return t * (EPS + q) / (EPS * (1.0 + q))


def _theta_e(t, p, q):
    e = max(1e-20, q * p / (EPS + q))
    tlcl = TLCLC1 / (math.log(t ** TLCLC2 / e) - TLCLC3) + TLCLC4
    return tlcl, t * (1000.0 / p) ** (GAMMA * (1.0 + GAMMAMD * q)) * math.exp(
        (THTECON1 / tlcl - THTECON2) * q * (1.0 + THTECON3 * q))


def ncl_mcape(prs, tmk, qvp, ght, ter, psfc, table):
    """MCAPE (J/kg) of one column: prs hPa, tmk K, qvp kg/kg, ght m MSL,
    ter m, psfc hPa; 0 where the parcel has no equilibrium level."""
    n = len(prs)
    qvp = [max(q, 0.0) for q in qvp]
    prsf = [psfc] + [0.5 * (prs[k - 1] + prs[k]) for k in range(1, n)]
    # The level of highest theta-e in the lowest 3 km.
    ethmax, klev = -1.0, 0
    for k in range(n):
        if ght[k] - ter < 3000.0:
            q = max(qvp[k], 1e-15)
            eth = _theta_e(tmk[k], prs[k], q)[1]
            if eth > ethmax:
                ethmax, klev = eth, k
    kpar = klev
    # Its mean over about 500 m, pressure weighted.
    pavg = 500.0 * prs[kpar] * G / (RD * _virtual(tmk[kpar], qvp[kpar]))
    p2 = min(prs[kpar] + 0.5 * pavg, prsf[0])
    p1 = p2 - pavg
    tot_th = tot_q = tot_p = 0.0
    for k in range(n - 1):
        if prsf[k] <= p1:
            break
        if prsf[k + 1] >= p2:
            continue
        q = max(qvp[k], 1e-15)
        th = tmk[k] * (1000.0 / prs[k]) ** (GAMMA * (1.0 + GAMMAMD * q))
        lo, hi = max(p1, prsf[k + 1]), min(p2, prsf[k])
        if hi > lo:
            tot_q += q * (hi - lo)
            tot_th += th * (hi - lo)
            tot_p += hi - lo
    qpar = tot_q / tot_p
    ppar = prs[kpar]
    tpar = (tot_th / tot_p) * (ppar / 1000.0) ** (GAMMA * (1.0 + GAMMAMD * qpar))
    zpar = ght[kpar]
    gammam = GAMMA * (1.0 + GAMMAMD * qpar)
    cpm = CP * (1.0 + CPMD * qpar)
    tlcl, ethpar = _theta_e(tpar, ppar, qpar)
    zlcl = zpar + (tpar - tlcl) / (G / cpm)
    # Buoyancy bottom up (1-based as the original), with a level added at the
    # LCL and at every zero crossing.
    buoy, zrel = [0.0], [0.0]
    ilcl, klcl = 0, 0
    if zpar >= zlcl:
        ilcl, klcl = 2, 1
    k = kpar
    while k < n:
        if ght[k] < zlcl:
            tlift, qlift = tpar * (prs[k] / ppar) ** gammam, qpar
            tvenv = _virtual(tmk[k], qvp[k])
            zlift = ght[k]
        elif ilcl == 0:
            tlift, qlift = tlcl, qpar
            den = ght[k] - ght[k - 1]
            f1, f2 = (zlcl - ght[k - 1]) / den, (ght[k] - zlcl) / den
            tvenv = _virtual(tmk[k - 1] * f2 + tmk[k] * f1, qvp[k - 1] * f2 + qvp[k] * f1)
            zlift = zlcl
            ilcl = 1
        else:
            tlift = table.temperature(ethpar, prs[k])
            es = EZERO * math.exp(ESLCON1 * (tlift - CELKEL) / (tlift - ESLCON2))
            qlift = EPS * es / (prs[k] - es)
            tvenv = _virtual(tmk[k], qvp[k])
            zlift = ght[k]
        tvlift = _virtual(tlift, qlift)
        buoy.append(G * (tvlift - tvenv) / tvenv)
        zrel.append(zlift - zpar)
        kk = len(buoy) - 1
        if kk > 1 and buoy[kk] * buoy[kk - 1] < 0.0:
            buoy.append(buoy[kk])
            zrel.append(zrel[kk])
            kk += 1
            buoy[kk - 1] = 0.0
            zrel[kk - 1] = zrel[kk - 2] + buoy[kk - 2] / (buoy[kk - 2] - buoy[kk]) * (zrel[kk] - zrel[kk - 2])
        if ilcl == 1:
            klcl, ilcl = kk, 2
            continue
        k += 1
    kmax = len(buoy) - 1
    acc = [0.0] * (kmax + 1)
    for kk in range(2, kmax + 1):
        acc[kk] = acc[kk - 1] + 0.5 * (zrel[kk] - zrel[kk - 1]) * (buoy[kk - 1] + buoy[kk])
    kel = None
    for kk in range(kmax, max(klcl, 1) - 1, -1):
        if buoy[kk] >= 0.0:
            kel = kk
            break
    if kel is None:
        return 0.0
    amin = 9e9
    for kk in range(max(klcl, 1), kel + 1):
        amin = min(amin, acc[kk])
    return max(acc[kel] - amin, 0.1)


# -------------------------------------------------------------- the store's
KAPPA = 0.28571426
INV_KAPPA = 3.5000003150000283
T0 = 273.15
R_D = 287.058


def lcl_temp(t, td):
    s = t - td
    return t - s * (1.2185 + 0.001278 * t + s * (-0.00219 + 1.173e-5 * s - 5.2e-6 * t))


def potential_temp(p, t):
    return (t + T0) * (1000.0 / p) ** KAPPA


def lcl_pressure(t_lcl, theta):
    return 1000.0 * ((t_lcl + T0) / theta) ** INV_KAPPA


def sat_vapor_pressure(t):
    pol = 0.99999683 + t * (-0.009082695 + t * (7.8736169e-5 + t * (-6.111796e-7 + t * (
        4.388418e-9 + t * (-2.988388e-11 + t * (2.1874425e-13 + t * (
            -1.789232e-15 + t * (1.1112018e-17 + t * (-3.0994571e-20)))))))))
    return 6.1078 / pol ** 8


def sat_mixing_ratio(p, t):
    x = 0.02 * (t - 12.5 + 7500.0 / p)
    e = (1.0 + 4.5e-6 * p + 0.0014 * x * x) * sat_vapor_pressure(t)
    return 621.97 * e / (p - e)


def virtual_temp(t, w):
    return (t + T0) * (1.0 + 0.61 * w / 1000.0) - T0


def wobus(t):
    x = t - 20.0
    if x <= 0.0:
        q = 1.0 + x * (-0.0088416605 + x * (0.00014714143 + x * (-9.671989e-7 + x * (
            -3.2607217e-8 + x * (-3.8598073e-10)))))
        return 15.13 / q ** 4
    r = 1.0 + x * (0.0036182989 + x * (-1.3603273e-5 + x * (4.9618922e-7 + x * (
        -6.1059365e-9 + x * (3.9401551e-11 + x * (-1.2588129e-13 + x * 1.668828e-16))))))
    return 29.93 / r ** 4 + 0.96 * x - 14.8


def saturated_ascent(pi, tm, wobus_tm):
    """Temperature (degC) of the saturated parcel of wet-bulb potential
    temperature tm at Exner factor pi: the secant search of Wobus' method."""
    t1 = (tm + T0) * pi - T0
    e1 = wobus(t1) - wobus_tm
    if abs(e1) < 0.001:
        return t1 - e1
    rate = 1.0
    t2 = e2 = 0.0
    for step in range(1, 8):
        t2 = t1 - e1 * rate
        th2 = (t2 + T0) / pi - T0
        e2 = th2 + wobus(t2) - wobus(th2) - tm
        rate = (t2 - t1) / (e2 - e1)
        if step == 7 or abs(e2) < 0.001:
            break
        t1, e1 = t2, e2
    return t2 - e2 * rate


def dewpoint_from_q(q, p):
    qq = 1e-10 if math.isnan(q) else max(q, 1e-10)
    e = p * qq / (qq + 0.622)
    ee = 1e-10 if math.isnan(e) else max(e, 1e-10)
    x = math.log(ee / 6.112)
    return 243.5 * x / (17.67 - x)


def store_mucape(p_hpa, t_c, qv, psfc_pa, t2_k, q2, mu_depth=300.0):
    """Most-unstable CAPE (J/kg) of one column: model-level pressure hPa,
    temperature degC and mixing ratio kg/kg, with the surface pressure (Pa),
    2 m temperature (K) and 2 m mixing ratio as the bottom point."""
    p_sfc = psfc_pa / 100.0
    t_sfc = t2_k - 273.15
    td_sfc = dewpoint_from_q(q2, p_sfc)
    P = [p_sfc] + list(p_hpa)
    T = [t_sfc] + list(t_c)
    D = [min(t_sfc, td_sfc)] + [min(t, dewpoint_from_q(q, p)) for p, t, q in zip(p_hpa, t_c, qv)]
    n = len(P)
    # The most unstable point within mu_depth of the bottom.
    best, bi = -999.0, 0
    for i in range(n):
        if not P[i] >= P[0] - mu_depth:
            break
        tl = lcl_temp(T[i], D[i])
        pl = lcl_pressure(tl, potential_temp(P[i], T[i]))
        theta_l = (tl + T0) * (1000.0 / pl) ** KAPPA
        r = sat_mixing_ratio(P[i], D[i]) / 1000.0
        thetae = theta_l * math.exp(r * (2500.0 - 2.37 * tl) * 1000.0 / (1005.7 * (tl + T0))) - T0
        if thetae > best:
            best, bi = thetae, i
    pp, pt, pd = P[bi], T[bi], D[bi]
    t_lcl = lcl_temp(pt, pd)
    theta = potential_temp(pp, pt)
    p_lcl = lcl_pressure(t_lcl, theta)
    theta_c = (t_lcl + T0) * (1000.0 / p_lcl) ** KAPPA - T0
    theta_m = theta_c - wobus(theta_c) + wobus(t_lcl)
    w_theta_m = wobus(theta_m)

    def parcel_at(p):
        return theta_m if p >= 1000.0 else saturated_ascent((p / 1000.0) ** KAPPA, theta_m, w_theta_m)

    def buoyancy(k):
        tp = parcel_at(P[k])
        return virtual_temp(tp, sat_mixing_ratio(P[k], tp)) - virtual_temp(T[k], sat_mixing_ratio(P[k], D[k]))

    s = next((k for k in range(n) if P[k] <= p_lcl), 0)
    positive = found = False
    el_p = float("nan")
    b_below = None

    def crossing(k, bk):
        if k == 0:
            return P[k]
        bprev = b_below if b_below is not None else buoyancy(k - 1)
        if bk == bprev:
            return P[k]
        return P[k - 1] + (P[k] - P[k - 1]) * (0.0 - bprev) / (bk - bprev)

    for k in range(s, n):
        b = buoyancy(k)
        if b > 0.0:
            if not positive:
                el_p = P[n - 1]
                found = positive = True
        elif positive:
            el_p = crossing(k, b)
            positive = False
        b_below = b
    if positive:
        el_p = P[n - 1]
    if not found:
        return 0.0
    log_p = [math.log(p) for p in P]

    def env_at(p):
        for i in range(n - 1):
            if P[i] >= p >= P[i + 1]:
                if P[i + 1] == P[i]:
                    return T[i], D[i]
                f = (math.log(p) - log_p[i]) / (log_p[i + 1] - log_p[i])
                return T[i] + f * (T[i + 1] - T[i]), D[i] + f * (D[i + 1] - D[i])
        return T[n - 1], D[n - 1]

    cape = 0.0
    cur = p_lcl
    j = next((k for k in range(n) if P[k] <= p_lcl), n)
    while cur > el_p:
        jn = j
        while jn < n and not (P[jn] < cur - 0.01):
            jn += 1
        hit = jn < n
        nxt = el_p if (not hit or P[jn] < el_p) else P[jn]
        dp = cur - nxt
        parts = int(math.floor(dp / 10.0)) + 1 if dp > 10.0 else 1
        for q in range(parts):
            pb = cur - q * dp / parts
            ptop = cur - (q + 1) * dp / parts
            mid = (pb + ptop) / 2.0
            te, tde = env_at(mid)
            tp = parcel_at(mid)
            a = R_D * (virtual_temp(tp, sat_mixing_ratio(mid, tp)) -
                       virtual_temp(te, sat_mixing_ratio(mid, tde))) * math.log(pb / ptop)
            if a > 0.0:
                cape += a
        if not nxt < cur:
            break
        cur = nxt
        if hit:
            j = jn
    return cape
